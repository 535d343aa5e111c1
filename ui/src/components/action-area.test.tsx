// @vitest-environment jsdom
import { fireEvent, screen, within } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { checkReplies, renderApp } from '../testing/app';
import { held, installedAt, product, rawProduct, settle } from '../testing/native';

describe('product actions from a card', () => {
  it.each([
    ['Install · 1 MB', {}, 'install'],
    ['Update · 1 MB', { studio: installedAt('2.4.1') }, 'update'],
    ['Repair installation', { studio: { ...installedAt('2.5.0'), intact: false } }, 'repair'],
  ] as const)('"%s" is disabled from the click on, before any progress', async (label, installed, action) => {
    const install = held<string>();
    const { native } = renderApp(
      { ...checkReplies([rawProduct('studio', 'Studio', '2.5.0')], installed), install: install.handler },
      { screen: 'products', catalog: [product('studio', 'Studio', '2.5.0')], installed },
    );
    await settle();
    const card = within(screen.getByRole('article', { name: 'Studio' }));
    const button = card.getByRole('button', { name: label });
    fireEvent.click(button);
    fireEvent.click(button);
    await settle();
    expect(card.getByRole('button', { name: label })).toHaveProperty('disabled', true);
    expect(native.argsOf('install')).toEqual([{ productId: 'studio', action }]);

    native.emit('install-progress', { product_id: 'studio', phase: 'resolving', received: 0, total: 0, message: '' });
    install.answer('2.5.0');
    native.emit('install-progress', { product_id: 'studio', phase: 'done', received: 0, total: 0, message: '' });
    await settle();
    expect(screen.getByRole('status').textContent).toContain('Studio 2.5.0 is installed.');
    expect(screen.queryByText(/already being installed/)).toBeNull();
  });
});
