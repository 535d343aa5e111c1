// Renders the whole interface on a shell state of the test's choosing, against a native side in
// memory that answers the update check the shell starts with.
import { cleanup, render } from '@testing-library/preact';
import { afterEach } from 'vitest';
import { App } from '../app';
import { setLanguage } from '../i18n/texts';
import { createOperations } from '../shell/operations';
import { startingData, Store, type ShellData } from '../shell/store';
import type { InstalledMap, Product } from '../types';
import {
  defaultSettings,
  fakeNative,
  memoryStorage,
  staticSession,
  type Handler,
} from './native';

// jsdom draws <dialog> but cannot open one as a modal; the browser tests cover the real one.
if (typeof HTMLDialogElement !== 'undefined' && !('showModal' in HTMLDialogElement.prototype)) {
  Object.assign(HTMLDialogElement.prototype, {
    showModal(this: HTMLDialogElement) {
      this.setAttribute('open', '');
    },
    close(this: HTMLDialogElement) {
      this.removeAttribute('open');
    },
  });
}

afterEach(() => {
  cleanup();
  setLanguage('en');
});

// Replies of the check's commands for a catalog and an installed map.
export function checkReplies(catalog: unknown[], installed: InstalledMap = {}): Record<string, Handler> {
  return {
    installed: () => installed,
    static_catalog: () => ({ products: catalog }),
    detect_installed: () => null,
    app_sizes: () => ({}),
    launcher_update_check: () => null,
    notify: () => null,
    session: () => staticSession,
  };
}

export function renderApp(
  handlers: Record<string, Handler>,
  over: Partial<ShellData> & { catalog?: Product[] } = {},
) {
  const native = fakeNative(handlers);
  const base = startingData(over.session ?? staticSession, over.settings ?? defaultSettings, []);
  const store = new Store({ ...base, ...over });
  setLanguage(store.get().settings.language);
  const ops = createOperations(store, memoryStorage());
  const view = render(<App store={store} ops={ops} />);
  return { native, store, ops, view };
}
