// @vitest-environment jsdom
import { fireEvent, screen, within } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { checkReplies, renderApp } from '../../testing/app';
import { held, installedAt, product, rawProduct, settle } from '../../testing/native';

const catalog = [rawProduct('studio', 'Studio', '2.5.0'), rawProduct('notes', 'Notes', '1.0')];
const installed = { studio: installedAt('2.4.1'), notes: installedAt('0.9') };
const shown = {
  screen: 'updates' as const,
  catalog: [product('studio', 'Studio', '2.5.0'), product('notes', 'Notes', '1.0')],
  installed,
};

const rail = () => within(screen.getByRole('navigation', { name: 'KAVELO' }));
const leaveAndComeBack = async () => {
  fireEvent.click(rail().getByRole('button', { name: 'News' }));
  await settle();
  fireEvent.click(rail().getByRole('button', { name: /^Updates/ }));
  await settle();
};

describe('updates screen', () => {
  it('keeps "Update all" disabled while its run goes on, also after leaving the screen', async () => {
    const install = held<string>();
    const { native } = renderApp({ ...checkReplies(catalog, installed), install: install.handler }, shown);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Update all · 1 MB' }));
    await settle();
    await leaveAndComeBack();
    const all = screen.getByRole('button', { name: 'Update all · 1 MB' });
    expect(all).toHaveProperty('disabled', true);
    fireEvent.click(all);
    await settle();
    expect(native.argsOf('install')).toEqual([{ productId: 'studio', action: 'update' }]);
  });

  it('keeps the launcher update running after leaving the screen', async () => {
    const update = held<null>();
    const { native } = renderApp(
      {
        ...checkReplies(catalog, installed),
        launcher_update_check: () => ({ version: '0.12.0', notes: '' }),
        launcher_update_install: update.handler,
      },
      { ...shown, launcherUpdate: { version: '0.12.0', notes: '' } },
    );
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Update and restart' }));
    await leaveAndComeBack();
    const button = screen.getByRole('button', { name: 'Updating KAVELO…' });
    expect(button).toHaveProperty('disabled', true);
    fireEvent.click(button);
    expect(native.cmds().filter((c) => c === 'launcher_update_install')).toHaveLength(1);
  });
});
