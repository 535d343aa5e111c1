// @vitest-environment jsdom
import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { checkReplies, renderApp } from '../testing/app';
import {
  held,
  installedAt,
  product,
  rawProduct,
  serverSession,
  settle,
  type Handler,
} from '../testing/native';
import type { Installed } from '../types';

const studioRaw = rawProduct('studio', 'Studio', '2.5.0');
const studio = product('studio', 'Studio', '2.5.0');
const withKept: Installed = { ...installedAt('2.4.1'), kept: { version: '2.3.0', channel: 'stable' } };

function show(installed: Record<string, Installed>, handlers: Record<string, Handler> = {}, over = {}) {
  return renderApp(
    { ...checkReplies([studioRaw], installed), ...handlers },
    { screen: 'products', catalog: [studio], installed, ...over },
  );
}

const card = () => within(screen.getByRole('article', { name: 'Studio' }));
const openMenu = async () => {
  fireEvent.click(card().getByRole('button', { name: 'Details' }));
  await settle();
  return screen.getAllByRole('menuitem').map((m) => m.textContent);
};

describe("a product's menu", () => {
  it('offers going back only while a version is kept', async () => {
    show({ studio: withKept });
    await settle();
    expect(await openMenu()).toEqual([
      'Return to version 2.3.0',
      'Other versions…',
      'Verify files',
      'Repair installation',
      'Uninstall',
    ]);
    cleanup();
    show({ studio: installedAt('2.4.1') });
    await settle();
    expect(await openMenu()).toEqual([
      'Other versions…',
      'Verify files',
      'Repair installation',
      'Uninstall',
    ]);
  });

  it('goes back from the click on with the entry disabled, and says which version is back', async () => {
    const rollback = held<string>();
    const { native } = show({ studio: withKept }, { rollback: rollback.handler });
    await settle();
    await openMenu();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Return to version 2.3.0' }));
    await settle();
    await openMenu();
    expect(screen.getByRole('menuitem', { name: 'Return to version 2.3.0' })).toHaveProperty('disabled', true);
    expect(native.argsOf('rollback')).toEqual([{ productId: 'studio' }]);
    rollback.answer('2.3.0');
    await settle();
    expect(screen.getByRole('status').textContent).toContain('Studio is back at version 2.3.0.');
  });
});

describe('other versions', () => {
  const releases = [
    { version: '2.5.0-beta.2', channel: 'beta', size_bytes: 3_000_000, published_at: '2026-12-01', changelog: 'Trying.' },
    { version: '2.4.1', channel: 'stable', size_bytes: 2_000_000, published_at: '2026-11-20', changelog: '' },
    { version: '2.3.0', channel: 'stable', size_bytes: 1_000_000, published_at: null, changelog: 'Titles.' },
  ];

  it('lists the releases as received, newest first, with an install button for each not installed', async () => {
    const install = held<string>();
    const { native } = show(
      { studio: installedAt('2.4.1') },
      { product_releases: () => releases, install_version: install.handler },
    );
    await settle();
    await openMenu();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Other versions…' }));
    const dialog = within(screen.getByRole('dialog', { name: 'Versions of Studio' }));
    expect(document.activeElement?.textContent).toBe('Close');
    await waitFor(() => dialog.getByRole('list'));
    const items = dialog.getAllByRole('listitem');
    expect(items.map((li) => li.textContent)).toEqual([
      '2.5.0-beta.2Beta1 Dec 20263 MBInstall 2.5.0-beta.2Trying.',
      '2.4.1Stableinstalled20 Nov 20262 MB',
      '2.3.0Stable1 MBInstall 2.3.0Titles.',
    ]);
    expect(dialog.getAllByRole('button').map((b) => b.textContent)).toEqual([
      'Close',
      'Install 2.5.0-beta.2',
      'Install 2.3.0',
    ]);
    expect(native.argsOf('product_releases')).toEqual([{ productId: 'studio' }]);

    fireEvent.click(dialog.getByRole('button', { name: 'Install 2.3.0' }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(native.argsOf('install_version')).toEqual([{ productId: 'studio', version: '2.3.0' }]);
    expect(card().getByRole('button', { name: 'Launch' })).toHaveProperty('disabled', true);
    install.answer('2.3.0');
    await settle();
    expect(screen.getByRole('status').textContent).toContain('Studio 2.3.0 is installed.');
  });

  it('shows why there is no list, and disables installing while offline', async () => {
    show(
      { studio: installedAt('2.4.1') },
      {
        product_releases: () => {
          throw { code: 'local', message: 'This catalog does not offer a choice of versions.' };
        },
        session: () => serverSession,
      },
      { session: serverSession, screen: 'app', selected: 'studio' },
    );
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Details' }));
    await settle();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Other versions…' }));
    const dialog = within(await screen.findByRole('dialog', { name: 'Versions of Studio' }));
    expect((await dialog.findByRole('alert')).textContent).toBe(
      'This catalog does not offer a choice of versions.',
    );

    cleanup();
    // The check finds the catalog only in the cache: offline.
    show(
      { studio: installedAt('2.4.1') },
      { product_releases: () => releases, static_catalog: () => ({ products: [studioRaw], online: false }) },
    );
    await settle();
    await openMenu();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Other versions…' }));
    const offline = within(screen.getByRole('dialog', { name: 'Versions of Studio' }));
    await waitFor(() => offline.getByRole('list'));
    expect(offline.getByRole('button', { name: 'Install 2.3.0' })).toHaveProperty('disabled', true);
  });
});
