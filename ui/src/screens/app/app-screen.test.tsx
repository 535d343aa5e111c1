// @vitest-environment jsdom
import { fireEvent, screen, within } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { checkReplies, renderApp } from '../../testing/app';
import { installedAt, product, rawProduct, settle } from '../../testing/native';
import type { Installed } from '../../types';

describe('detail screen', () => {
  it('shows the kept version among the facts and holds the product with its switch', async () => {
    let record: Installed = { ...installedAt('2.4.1'), kept: { version: '2.5.0-beta.1', channel: 'beta' } };
    const { native } = renderApp(
      {
        ...checkReplies([rawProduct('studio', 'Studio', '2.5.0')]),
        installed: () => ({ studio: record }),
        hold_product: (args) => {
          record = { ...record, held: args.held === true };
          return record.held;
        },
      },
      { screen: 'app', selected: 'studio', catalog: [product('studio', 'Studio', '2.5.0')] },
    );
    await settle();
    expect(screen.getByText('Kept version').nextElementSibling?.textContent).toBe('2.5.0-beta.1 · Beta');
    const hold = screen.getByRole('switch', { name: 'Keep this version' });
    expect(hold).toHaveProperty('checked', false);
    expect(hold.getAttribute('aria-describedby')).toBeTruthy();
    expect(screen.queryByText('Held')).toBeNull();

    fireEvent.click(hold);
    await settle();
    expect(native.argsOf('hold_product')).toEqual([{ productId: 'studio', held: true }]);
    expect(screen.getByRole('switch', { name: 'Keep this version' })).toHaveProperty('checked', true);
    // The status line and the product's card say so; the update is still offered.
    expect(screen.getByText('Held')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '‹ All apps' }));
    await settle();
    const card = within(screen.getByRole('article', { name: 'Studio' }));
    expect(card.getByText('Held')).toBeTruthy();
    expect(card.getByRole('button', { name: 'Update · 1 MB' })).toHaveProperty('disabled', false);
  });

  it('puts the switch back when holding is refused', async () => {
    renderApp(
      {
        ...checkReplies([rawProduct('studio', 'Studio', '2.5.0')], { studio: installedAt('2.4.1') }),
        hold_product: () => {
          throw { code: 'local', message: 'Product is not installed.' };
        },
      },
      { screen: 'app', selected: 'studio', catalog: [product('studio', 'Studio', '2.5.0')] },
    );
    await settle();
    fireEvent.click(screen.getByRole('switch', { name: 'Keep this version' }));
    await settle();
    expect(screen.getByRole('switch', { name: 'Keep this version' })).toHaveProperty('checked', false);
    expect(screen.getByRole('status').textContent).toContain('Studio: Product is not installed.');
    expect(screen.queryByText('Kept version')).toBeNull();
  });
});
