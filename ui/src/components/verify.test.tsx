// @vitest-environment jsdom
import { fireEvent, screen, within } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { checkReplies, renderApp } from '../testing/app';
import {
  held,
  installedAt,
  product,
  rawProduct,
  settle,
  type Handler,
} from '../testing/native';

const studioRaw = rawProduct('studio', 'Studio', '2.4.1');
const studio = product('studio', 'Studio', '2.4.1');
const notesRaw = rawProduct('notes', 'Notes', '1.0');
const notes = product('notes', 'Notes', '1.0');
const installed = { studio: installedAt('2.4.1'), notes: installedAt('1.0') };

function show(handlers: Record<string, Handler>, catalog = [studioRaw, notesRaw]) {
  return renderApp(
    { ...checkReplies(catalog, installed), ...handlers },
    { screen: 'products', catalog: [studio, notes], installed },
  );
}

const card = (name: string) => within(screen.getByRole('article', { name }));
const verifyFrom = async (name: string) => {
  fireEvent.click(card(name).getByRole('button', { name: 'Details' }));
  await settle();
  fireEvent.click(screen.getByRole('menuitem', { name: 'Verify files' }));
  await settle();
};
const toast = (text: string) => within(screen.getByRole('status')).getByText(text);

describe('verifying files', () => {
  it('shows the check under way with the other actions held back, then a calm confirmation', async () => {
    const verify = held<unknown>();
    const { native } = show({ verify_product: verify.handler });
    await settle();
    await verifyFrom('Studio');
    expect(native.argsOf('verify_product')).toEqual([{ productId: 'studio' }]);
    expect(card('Studio').getByText('Checking files…')).toBeTruthy();
    expect(card('Studio').getByRole('progressbar', { name: 'Studio' })).toBeTruthy();
    expect(card('Studio').queryByRole('button', { name: 'Launch' })).toBeNull();
    fireEvent.click(card('Studio').getByRole('button', { name: 'Details' }));
    await settle();
    for (const item of ['Verify files', 'Repair installation', 'Uninstall'])
      expect(screen.getByRole('menuitem', { name: item })).toHaveProperty('disabled', true);
    // Another product stays free.
    expect(card('Notes').getByRole('button', { name: 'Launch' })).toHaveProperty('disabled', false);

    verify.answer({ missing: [], changed: [], extra: [] });
    await settle();
    expect(toast('All files of Studio are intact.').className).not.toContain('toast-bad');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(card('Studio').getByRole('button', { name: 'Launch' })).toHaveProperty('disabled', false);
  });

  it('lists what differs and repairs exactly as the menu does', async () => {
    const { native } = show({
      verify_product: () => ({
        missing: ['Studio.app/Contents/MacOS/studio'],
        changed: ['Studio.app/Contents/Info.plist', 'Studio.app/Contents/Resources/a.dat'],
        extra: [],
      }),
      install: () => '2.4.1',
    });
    await settle();
    await verifyFrom('Studio');
    const dialog = within(screen.getByRole('dialog', { name: 'Some files of Studio are not as installed' }));
    expect(document.activeElement?.textContent).toBe('Close');
    expect(dialog.getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual([
      'Missing (1)',
      'Changed (2)',
    ]);
    expect(
      within(dialog.getByRole('list', { name: 'Changed (2)' }))
        .getAllByRole('listitem')
        .map((li) => li.textContent),
    ).toEqual(['Studio.app/Contents/Info.plist', 'Studio.app/Contents/Resources/a.dat']);
    fireEvent.click(dialog.getByRole('button', { name: 'Repair installation' }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(native.argsOf('install')).toEqual([{ productId: 'studio', action: 'repair' }]);
    expect(toast('Studio 2.4.1 is installed.')).toBeTruthy();
  });

  it('caps a long list, and offers no repair while offline', async () => {
    const extra = Array.from({ length: 250 }, (_, i) => `Studio.app/Contents/junk-${String(i).padStart(3, '0')}`);
    show({
      verify_product: () => ({ missing: [], changed: [], extra }),
      // The check finds the catalog only in the cache: offline.
      static_catalog: () => ({ products: [studioRaw, notesRaw], online: false }),
    });
    await settle();
    await verifyFrom('Studio');
    const dialog = within(screen.getByRole('dialog'));
    const list = within(dialog.getByRole('list', { name: 'Extra (250)' }));
    const items = list.getAllByRole('listitem');
    expect(items).toHaveLength(100);
    expect(items[99]?.textContent).toBe('Studio.app/Contents/junk-099');
    expect(dialog.getByText('and 150 more')).toBeTruthy();
    expect(dialog.getByRole('button', { name: 'Repair installation' })).toHaveProperty('disabled', true);
  });

  it('shows each verification that found damage in turn', async () => {
    const studioCheck = held<unknown>();
    const notesCheck = held<unknown>();
    show({
      verify_product: (args) => (args.productId === 'studio' ? studioCheck : notesCheck).handler(),
    });
    await settle();
    await verifyFrom('Studio');
    await verifyFrom('Notes');
    notesCheck.answer({ missing: ['Notes.app'], changed: [], extra: [] });
    studioCheck.answer({ missing: [], changed: ['Studio.app/x'], extra: [] });
    await settle();
    fireEvent.click(
      within(screen.getByRole('dialog', { name: 'Some files of Notes are not as installed' }))
        .getByRole('button', { name: 'Close' }),
    );
    await settle();
    const next = screen.getByRole('dialog', { name: 'Some files of Studio are not as installed' });
    fireEvent.click(within(next).getByRole('button', { name: 'Close' }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    [
      'a product installed without a file list',
      { code: 'local', message: 'No file list for this version.' },
      'The files of Studio can’t be checked: this version was installed without a list of its files, by an older KAVELO or found already on this computer. Repairing or updating it brings the list when the release has one.',
      false,
    ],
    [
      'another failure',
      { code: 'local', message: 'Product is not installed.' },
      'Studio: Product is not installed.',
      true,
    ],
  ])('tells of %s', async (_, error, text, bad) => {
    show({
      verify_product: () => {
        throw error;
      },
    });
    await settle();
    await verifyFrom('Studio');
    expect(toast(text).className.includes('toast-bad')).toBe(bad);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([null, {}, { missing: [], changed: [] }, ['a']])(
    'never reads the unreadable reply %j as intact',
    async (reply) => {
      show({ verify_product: () => reply });
      await settle();
      await verifyFrom('Studio');
      expect(toast('Studio: Something went wrong.').className).toContain('toast-bad');
      expect(screen.queryByText('All files of Studio are intact.')).toBeNull();
    },
  );
});
