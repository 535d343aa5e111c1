// The shell's operations: toasts, navigation, settings, the update check and product actions.
import * as bridge from '../bridge';
import { readCatalog } from '../catalog/read';
import { pendingUpdates } from '../catalog/product-state';
import { errorCode, errorMessage, readable } from '../errors';
import { locale, setLanguage, t } from '../i18n/texts';
import { applyTheme } from '../theme';
import type {
  ActOptions,
  InstalledMap,
  Product,
  ProductAction,
  ScreenId,
  Session,
  Settings,
} from '../types';
import { announce, type KeyStore } from './notified';
import type { ShellData, Store } from './store';

export const catalogKey = 'kavelo.catalog';
const toastLifeMs = 6000;

export interface Operations {
  toast(text: string, kind?: 'ok' | 'bad'): void;
  refresh(): Promise<void>;
  act(product: Product, action: ProductAction, options?: ActOptions): Promise<void>;
  go(screen: ScreenId, arg?: string | null): void;
  saveSettings(settings: Settings): Promise<void>;
  signOut(): Promise<void>;
  setSession(session: Session): void;
  quitAndContinue(): Promise<void>;
  dismissRunning(): void;
}

export type ShellView = ShellData & Operations & { ops: Operations };

export const isStatic = (s: Session) => s.mode === 'static';

// Entries that did not change keep their identity, so only the cards of changed products draw
// again after each read of the installed map.
export function keepUnchanged(old: InstalledMap, fresh: InstalledMap): InstalledMap {
  const out: InstalledMap = {};
  for (const [id, entry] of Object.entries(fresh)) {
    const before = old[id];
    const same =
      before !== undefined &&
      before.version === entry.version &&
      before.installed_at === entry.installed_at &&
      before.last_launched_at === entry.last_launched_at &&
      before.install_dir === entry.install_dir &&
      before.intact === entry.intact;
    out[id] = same ? before : entry;
  }
  return out;
}


export function createOperations(store: Store, storage: KeyStore): Operations {
  let nextToast = 1;

  const toast = (text: string, kind: 'ok' | 'bad' = 'ok') => {
    const id = nextToast++;
    store.set((d) => ({ toasts: [...d.toasts, { id, text, kind }] }));
    setTimeout(() => store.set((d) => ({ toasts: d.toasts.filter((x) => x.id !== id) })), toastLifeMs);
  };

  const setSession = (session: Session) => store.set({ session });

  const rereadSession = async () => {
    try {
      setSession(await bridge.session());
    } catch {
      // The last known session stays.
    }
  };

  // A registry that cannot be read keeps the last map on screen; it must not hide the catalog.
  const readInstalledMap = async () => {
    try {
      const fresh = await bridge.installed();
      store.set((d) => ({ installed: keepUnchanged(d.installed, fresh) }));
    } catch {
      // The old map stays until the next read.
    }
  };

  const refreshInstalled = async () => {
    await readInstalledMap();
    try {
      store.set({ sizes: await bridge.appSizes() });
    } catch {
      // The old sizes stay.
    }
  };

  const act = async (product: Product, action: ProductAction, options: ActOptions = {}) => {
    try {
      if (action === 'launch') {
        await bridge.launch(product.id);
      } else if (action === 'uninstall') {
        await bridge.uninstall(product.id, options.deleteData ?? false);
        toast(`${product.name}: ${t('uninstall').toLocaleLowerCase(locale())} ✓`);
      } else {
        const version = await bridge.install(product.id, action);
        toast(t('installed_ok', { name: product.name, v: version }));
      }
    } catch (e) {
      if (errorCode(e) === 'running') {
        if (!options.auto) store.set({ running: { product, action, options } });
      } else if (errorMessage(e) === 'cancelled') {
        toast(t('cancelled'));
      } else {
        toast(`${product.name}: ${readable(e)}`, 'bad');
      }
    }
    await refreshInstalled();
  };

  const quitAndContinue = async () => {
    const request = store.get().running;
    if (!request) return;
    store.set({ running: null });
    try {
      await bridge.quitProduct(request.product.id);
    } catch {
      toast(t('quit_failed', { name: request.product.name }), 'bad');
      return;
    }
    await act(request.product, request.action, request.options);
  };

  const notify = async (body: string) => {
    try {
      await bridge.notify('KAVELO', body);
    } catch {
      // A notification that cannot be shown is not worth a toast.
    }
  };

  const afterCheck = async () => {
    const { catalog, installed, settings, autoRun } = store.get();
    const pending = pendingUpdates(catalog, installed);
    if (settings.notifications) {
      const fresh = new Set(
        announce(
          storage,
          pending.map((p) => `${p.id}@${p.release?.version ?? ''}`),
        ),
      );
      const names = pending
        .filter((p) => fresh.has(`${p.id}@${p.release?.version ?? ''}`))
        .map((p) => `${p.name} ${p.release?.version ?? ''}`)
        .join(', ');
      if (names !== '')
        void notify(t(settings.auto_update ? 'updates_installing' : 'updates_ready', { names }));
    }
    if (settings.auto_update && !autoRun && pending.length > 0) {
      store.set({ autoRun: true });
      try {
        for (const p of pending) await act(p, 'update', { auto: true });
      } finally {
        store.set({ autoRun: false });
      }
    }
  };

  const askLauncherUpdate = async () => {
    try {
      const update = await bridge.launcherUpdate();
      store.set({ launcherUpdate: update });
      if (update && store.get().settings.notifications) {
        if (announce(storage, [`launcher@${update.version}`]).length > 0)
          await notify(t('launcher_update', { v: update.version }));
      }
    } catch {
      // The launcher's own update check fails silently.
    }
  };

  const loadCatalog = async (): Promise<unknown> => {
    const { session, settings } = store.get();
    if (isStatic(session)) return bridge.staticCatalog();
    return bridge.api(
      'GET',
      `/v1/catalog?os=${session.os}&arch=${session.arch}&channel=${settings.channel}`,
    );
  };

  const refresh = async () => {
    let checked = false;
    try {
      await readInstalledMap();
      const reply = readCatalog(await loadCatalog(), store.get().session.api_url);
      store.set({ launcherNotes: reply.launcherNotes, support: reply.support });
      try {
        await bridge.detectInstalled(
          reply.products.map((p) => ({ id: p.id, install: p.install, data: p.data })),
        );
      } catch {
        // Detection is best effort; the registry keeps what it knows.
      }
      await readInstalledMap();
      try {
        store.set({ sizes: await bridge.appSizes() });
      } catch {
        // The old sizes stay.
      }
      try {
        storage.setItem(catalogKey, JSON.stringify(reply.products));
      } catch {
        // Without storage the next start waits for the network, nothing worse.
      }
      store.set({ catalog: reply.products, online: reply.online, checkedAt: Date.now() });
      checked = true;
      void askLauncherUpdate();
    } catch (e) {
      const code = errorCode(e);
      if (code === 'offline') {
        store.set({ online: false });
      } else if (code === 'unauthenticated' || code === 'account_blocked') {
        await rereadSession();
        return;
      } else {
        toast(readable(e), 'bad');
      }
    }
    await rereadSession();
    if (checked) void afterCheck();
  };

  const go = (screen: ScreenId, arg: string | null = null) => store.set({ screen, selected: arg });

  const saveSettings = async (settings: Settings) => {
    const stored = await bridge.setSettings(settings);
    setLanguage(stored.language);
    applyTheme(stored.theme);
    store.set({ settings: stored });
  };

  const signOut = async () => {
    await bridge.logout();
    try {
      storage.removeItem?.(catalogKey);
    } catch {
      // Nothing stored.
    }
    await rereadSession();
  };

  return {
    toast,
    refresh,
    act,
    go,
    saveSettings,
    signOut,
    setSession,
    quitAndContinue,
    dismissRunning: () => store.set({ running: null }),
  };
}
