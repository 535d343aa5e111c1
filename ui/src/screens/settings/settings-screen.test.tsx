// @vitest-environment jsdom
import { fireEvent, screen, waitFor, within } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { checkReplies, renderApp } from '../../testing/app';
import { defaultSettings, settle, type Handler } from '../../testing/native';
import type { Settings } from '../../types';

// The native side stores what it is sent, as the real one does with valid settings; `hold`
// keeps each answer back until the test lets it go.
function settingsSide({ hold = false } = {}) {
  let stored: Settings = defaultSettings;
  const waiting: (() => void)[] = [];
  const set_settings: Handler = (args) => {
    const next = args.settings as Settings;
    const answer = () => {
      stored = { ...next, install_dir: next.install_dir.trim() };
      return stored;
    };
    return hold ? new Promise((r) => waiting.push(() => r(answer()))) : answer();
  };
  return {
    handlers: { ...checkReplies([]), cache_size: () => 0, kept_sizes: () => ({}), set_settings },
    release: async () => {
      waiting.shift()?.();
      await settle();
    },
  };
}

describe('settings screen', () => {
  it('shows the stored install location after saving, so "Save" is disabled again', async () => {
    const side = settingsSide();
    const { native } = renderApp(side.handlers, { screen: 'settings' });
    const field = screen.getByRole('textbox', { name: 'Install location' });
    fireEvent.input(field, { target: { value: '  /Volumes/Apps  ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await settle();
    expect(native.argsOf('set_settings').map((a) => (a.settings as Settings).install_dir)).toEqual([
      '/Volumes/Apps',
    ]);
    expect(field).toHaveProperty('value', '/Volumes/Apps');
    expect(screen.getByRole('button', { name: 'Save' })).toHaveProperty('disabled', true);
  });

  it('keeps two quick changes: the second is sent onto the record the first stored', async () => {
    const side = settingsSide({ hold: true });
    const { native, store } = renderApp(side.handlers, { screen: 'settings' });
    fireEvent.click(screen.getByRole('switch', { name: 'Install updates automatically' }));
    fireEvent.click(screen.getByRole('switch', { name: 'Update notifications' }));
    await settle();
    await side.release();
    await side.release();
    const sent = native.argsOf('set_settings').map((a) => a.settings as Settings);
    expect(sent.map((s) => [s.auto_update, s.notifications])).toEqual([
      [true, true],
      [true, false],
    ]);
    expect(store.get().settings).toMatchObject({ auto_update: true, notifications: false });
  });

  it('keeps Advanced open and the diagnostics report when the language changes', async () => {
    const side = settingsSide();
    renderApp(
      { ...side.handlers, diagnostics: () => ({ launcher_version: '0.11.0', api_reachable: true }) },
      { screen: 'settings' },
    );
    fireEvent.click(screen.getByText('Advanced'));
    fireEvent.click(screen.getByRole('button', { name: 'Run diagnostics' }));
    await waitFor(() => screen.getByRole('table', { name: 'Diagnostics' }));
    fireEvent.click(screen.getByRole('radio', { name: 'Čeština' }));
    await waitFor(() => screen.getByText('Pokročilé'));
    expect(screen.getByText('Pokročilé').closest('details')).toHaveProperty('open', true);
    expect(screen.getByRole('table', { name: 'Diagnostika' })).toBeTruthy();
    expect(screen.getByRole('rowheader', { name: 'api_reachable' })).toBeTruthy();
  });

  it('keeps previous versions unless switched off, and frees them only after confirming', async () => {
    const side = settingsSide();
    let kept: Record<string, number> = { studio: 1_500_000, notes: 500_000 };
    const { native } = renderApp(
      {
        ...side.handlers,
        kept_sizes: () => kept,
        free_kept: () => {
          kept = {};
          return 2_000_000;
        },
      },
      { screen: 'settings' },
    );
    await settle();
    const keep = screen.getByRole('switch', { name: 'Keep the previous version' });
    expect(keep).toHaveProperty('checked', true);
    fireEvent.click(keep);
    await settle();
    expect(native.argsOf('set_settings').map((a) => (a.settings as Settings).keep_previous)).toEqual([false]);
    expect(screen.getByRole('switch', { name: 'Keep the previous version' })).toHaveProperty('checked', false);

    expect(screen.getByText('2 MB')).toBeTruthy();
    const free = screen.getByRole('button', { name: 'Delete Kept versions' });
    fireEvent.click(free);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await settle();
    expect(native.cmds()).not.toContain('free_kept');
    fireEvent.click(free);
    const dialog = screen.getByRole('dialog', { name: 'Delete the kept versions?' });
    expect(document.activeElement?.textContent).toBe('Cancel');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(native.cmds().filter((c) => c === 'free_kept')).toHaveLength(1);
    expect(screen.getByRole('status').textContent).toContain('Freed 2 MB');
    expect(screen.getByRole('button', { name: 'Delete Kept versions' })).toHaveProperty('disabled', true);
    // The menus stop offering to go back.
    expect(native.cmds().slice(-1)).toEqual(['installed']);
  });
});
