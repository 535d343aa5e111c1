// The shell's operations: toasts, navigation, settings, the update check and product actions.
import * as bridge from '../bridge';
import { readCatalog, readProducts } from '../catalog/read';
import { pendingUpdates, updatesToRun } from '../catalog/product-state';
import { errorCode, errorMessage, readable } from '../errors';
import { locale, setLanguage, t } from '../i18n/texts';
import { applyTheme } from '../theme';
import type {
  ActOptions,
  InstalledMap,
  Product,
  ProductAction,
  ProductWork,
  ScreenId,
  Session,
  Settings,
  StaleCatalog,
  VerifyResult,
} from '../types';
import { announce, type KeyStore } from './notified';
import {
  isStatic,
  startingData,
  type RunningRequest,
  type Scope,
  type ShellData,
  type Store,
} from './store';

export { isStatic };
export const catalogKey = 'kavelo.catalog';
const toastLifeMs = 6000;

// The native side's answer for a product installed without a file list (before file lists
// existed, or found by detection): not damage, so it is told kindly.
const noFileList = 'No file list for this version.';
const isIntact = (r: VerifyResult) =>
  r.missing.length === 0 && r.changed.length === 0 && r.extra.length === 0;
const withoutActing = (d: ShellData, productId: string) => {
  const { [productId]: _done, ...rest } = d.acting;
  return rest;
};
// Which expiry a hidden banner was hidden for.
export const staleKey = (s: StaleCatalog) => s.expires_at ?? '';

export interface Operations {
  toast(text: string, kind?: 'ok' | 'bad'): void;
  refresh(): Promise<void>;
  act(product: Product, action: ProductAction, options?: ActOptions): Promise<void>;
  hold(product: Product, held: boolean): Promise<void>;
  rereadInstalled(): Promise<void>;
  updateAll(): Promise<void>;
  verify(product: Product): Promise<void>;
  closeVerifyReport(): void;
  hideStaleCatalog(): void;
  installLauncherUpdate(): Promise<void>;
  go(screen: ScreenId, arg?: string | null): void;
  saveSettings(change: Partial<Settings>): Promise<Settings>;
  signOut(): Promise<void>;
  setSession(session: Session): void;
  quitAndContinue(): Promise<void>;
  dismissRunning(): void;
}

export type ShellView = ShellData & Operations & { ops: Operations };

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
      before.intact === entry.intact &&
      before.held === entry.held &&
      before.kept?.version === entry.kept?.version &&
      before.kept?.channel === entry.kept?.channel;
    out[id] = same ? before : entry;
  }
  return out;
}

// The catalog kept from the last check, so that every screen has content at once.
export function storedCatalog(storage: KeyStore): Product[] {
  try {
    return readProducts(JSON.parse(storage.getItem(catalogKey) ?? '[]'));
  } catch {
    return [];
  }
}

export function createOperations(store: Store, storage: KeyStore): Operations {
  let nextToast = 1;
  // Settings changes go to the native side one at a time, each onto the record the one before
  // stored, so that two quick changes cannot undo each other.
  let saving: Promise<unknown> = Promise.resolve();

  const toastIn = (scope: Scope, text: string, kind: 'ok' | 'bad' = 'ok') => {
    const id = nextToast++;
    scope.set((d) => ({ toasts: [...d.toasts, { id, text, kind }] }));
    setTimeout(() => store.set((d) => ({ toasts: d.toasts.filter((x) => x.id !== id) })), toastLifeMs);
  };
  const toast = (text: string, kind: 'ok' | 'bad' = 'ok') => toastIn(store.scope(), text, kind);

  // Signing out or in starts the shell state afresh: nothing of the previous account stays, and
  // work it started stops writing into the state.
  const setSession = (session: Session) => {
    const { session: before, settings } = store.get();
    if (session.signed_in === before.signed_in) store.set({ session });
    else store.reset(startingData(session, settings, storedCatalog(storage)));
  };

  const rereadSession = async (scope: Scope) => {
    try {
      const session = await bridge.session();
      if (scope.live()) setSession(session);
    } catch {
      // The last known session stays.
    }
  };

  // A registry that cannot be read keeps the last map on screen; it must not hide the catalog.
  const readInstalledMap = async (scope: Scope) => {
    try {
      const fresh = await bridge.installed();
      scope.set((d) => ({ installed: keepUnchanged(d.installed, fresh) }));
    } catch {
      // The old map stays until the next read.
    }
  };

  const readSizes = async (scope: Scope) => {
    try {
      const sizes = await bridge.appSizes();
      scope.set({ sizes });
    } catch {
      // The old sizes stay.
    }
  };

  const refreshInstalled = async (scope: Scope) => {
    await readInstalledMap(scope);
    await readSizes(scope);
  };

  // Answers the running-app request to offer, if the product's app has to quit first.
  const runAction = async (
    scope: Scope,
    product: Product,
    action: ProductAction,
    options: ActOptions,
  ): Promise<RunningRequest | null> => {
    let running: RunningRequest | null = null;
    try {
      if (action === 'launch') {
        await bridge.launch(product.id);
      } else if (action === 'uninstall') {
        await bridge.uninstall(product.id, options.deleteData ?? false);
        toastIn(scope, `${product.name}: ${t('uninstall').toLocaleLowerCase(locale())} ✓`);
      } else if (action === 'rollback') {
        const version = await bridge.rollback(product.id);
        toastIn(scope, t('went_back', { name: product.name, v: version }));
      } else if (action === 'install_version') {
        const version = await bridge.installVersion(product.id, options.version ?? '');
        toastIn(scope, t('installed_ok', { name: product.name, v: version }));
      } else {
        const version = await bridge.install(product.id, action);
        toastIn(scope, t('installed_ok', { name: product.name, v: version }));
      }
    } catch (e) {
      if (errorCode(e) === 'running') {
        if (!options.auto) running = { product, action, options };
      } else if (errorMessage(e) === 'cancelled') {
        toastIn(scope, t('cancelled'));
      } else {
        toastIn(scope, `${product.name}: ${readable(e)}`, 'bad');
      }
    }
    await refreshInstalled(scope);
    return running;
  };

  // One piece of work per product at a time: a second click before the first is over does
  // nothing. What the work returns joins the store as the product is freed.
  const holdingProduct = async (
    product: Product,
    work: ProductWork,
    body: (scope: Scope) => Promise<Partial<ShellData>>,
  ) => {
    if (store.get().acting[product.id] !== undefined) return;
    const scope = store.scope();
    scope.set((d) => ({ acting: { ...d.acting, [product.id]: work } }));
    let after: Partial<ShellData> = {};
    try {
      after = await body(scope);
    } finally {
      scope.set((d) => ({ ...after, acting: withoutActing(d, product.id) }));
    }
  };

  // The running-app dialog opens once the action is over, so that its repeat is not refused.
  const act = (product: Product, action: ProductAction, options: ActOptions = {}) =>
    holdingProduct(product, action, async (scope) => {
      const running = await runAction(scope, product, action, options);
      return running ? { running } : {};
    });

  // Updates one product after another, each waiting for the one before; a failed one does not
  // stop the rest (its action shows the failure). A sign-out ends the run.
  const updateInTurn = async (scope: Scope, products: Product[], options: ActOptions) => {
    for (const p of products) {
      if (!scope.live()) return;
      await act(p, 'update', options);
    }
  };

  const updateAll = async () => {
    const { catalog, installed, updatingAll } = store.get();
    if (updatingAll) return;
    const scope = store.scope();
    scope.set({ updatingAll: true });
    try {
      await updateInTurn(scope, updatesToRun(catalog, installed), {});
    } finally {
      scope.set({ updatingAll: false });
    }
  };

  // Checking the files holds the product's other actions back, as an action does, so that no
  // update or repair changes the files while they are being read.
  const verify = (product: Product) =>
    holdingProduct(product, 'verify', async (scope) => {
      try {
        const result = await bridge.verifyProduct(product.id);
        if (!result) toastIn(scope, `${product.name}: ${t('error_unknown')}`, 'bad');
        else if (isIntact(result)) toastIn(scope, t('files_intact', { name: product.name }));
        else scope.set((d) => ({ verifyReports: [...d.verifyReports, { product, result }] }));
      } catch (e) {
        if (errorMessage(e) === noFileList) {
          toastIn(scope, t('no_file_list', { name: product.name }));
        } else {
          toastIn(scope, `${product.name}: ${readable(e)}`, 'bad');
        }
      }
      return {};
    });

  // On success the launcher restarts, so the running flag stays.
  const installLauncherUpdate = async () => {
    if (store.get().launcherUpdating) return;
    const scope = store.scope();
    scope.set({ launcherUpdating: true });
    try {
      await bridge.installLauncherUpdate();
    } catch (e) {
      scope.set({ launcherUpdating: false });
      toastIn(scope, readable(e), 'bad');
    }
  };

  const quitAndContinue = async () => {
    const request = store.get().running;
    if (!request) return;
    const scope = store.scope();
    store.set({ running: null });
    try {
      await bridge.quitProduct(request.product.id);
    } catch {
      toastIn(scope, t('quit_failed', { name: request.product.name }), 'bad');
      return;
    }
    if (scope.live()) await act(request.product, request.action, request.options);
  };

  const notify = async (body: string) => {
    try {
      await bridge.notify('KAVELO', body);
    } catch {
      // A notification that cannot be shown is not worth a toast.
    }
  };

  // Announces each new release once: those the automatic run installs as being installed, the
  // others (automatic updates off, or the product held) as ready.
  const announceUpdates = (pending: Product[], running: Set<Product>) => {
    const key = (p: Product) => `${p.id}@${p.release?.version ?? ''}`;
    const fresh = new Set(announce(storage, pending.map(key)));
    const names = (list: Product[]) =>
      list
        .filter((p) => fresh.has(key(p)))
        .map((p) => `${p.name} ${p.release?.version ?? ''}`)
        .join(', ');
    const installing = names(pending.filter((p) => running.has(p)));
    const ready = names(pending.filter((p) => !running.has(p)));
    if (installing !== '') void notify(t('updates_installing', { names: installing }));
    if (ready !== '') void notify(t('updates_ready', { names: ready }));
  };

  const afterCheck = async (scope: Scope) => {
    const { catalog, installed, settings, autoRun } = store.get();
    const pending = pendingUpdates(catalog, installed);
    const toRun = settings.auto_update ? updatesToRun(catalog, installed) : [];
    if (settings.notifications) announceUpdates(pending, new Set(toRun));
    if (!autoRun && toRun.length > 0) {
      scope.set({ autoRun: true });
      try {
        await updateInTurn(scope, toRun, { auto: true });
      } finally {
        scope.set({ autoRun: false });
      }
    }
  };

  const askLauncherUpdate = async (scope: Scope) => {
    try {
      const update = await bridge.launcherUpdate();
      if (!scope.live()) return;
      scope.set({ launcherUpdate: update });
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
    // A check that a sign-out overtakes leaves nothing of its results behind.
    const scope = store.scope();
    let checked = false;
    try {
      await readInstalledMap(scope);
      const reply = readCatalog(await loadCatalog(), store.get().session.api_url);
      scope.set({ launcherNotes: reply.launcherNotes, support: reply.support });
      try {
        await bridge.detectInstalled(
          reply.products.map((p) => ({ id: p.id, install: p.install, data: p.data })),
        );
      } catch {
        // Detection is best effort; the registry keeps what it knows.
      }
      await refreshInstalled(scope);
      if (!scope.live()) return;
      try {
        storage.setItem(catalogKey, JSON.stringify(reply.products));
      } catch {
        // Without storage the next start waits for the network, nothing worse.
      }
      store.set({
        catalog: reply.products,
        online: reply.online,
        checkedAt: Date.now(),
        staleCatalog: reply.stale,
        // A renewed catalog ends what was hidden: a later expiry is news again.
        ...(reply.stale ? {} : { staleHidden: null }),
      });
      checked = true;
      void askLauncherUpdate(scope);
    } catch (e) {
      const code = errorCode(e);
      if (code === 'offline') {
        scope.set({ online: false });
      } else if (code === 'unauthenticated' || code === 'account_blocked') {
        await rereadSession(scope);
        return;
      } else {
        toastIn(scope, readable(e), 'bad');
      }
    }
    await rereadSession(scope);
    if (checked && scope.live()) void afterCheck(scope);
  };

  const hold = async (product: Product, held: boolean) => {
    const scope = store.scope();
    try {
      await bridge.holdProduct(product.id, held);
    } catch (e) {
      toastIn(scope, `${product.name}: ${readable(e)}`, 'bad');
    }
    await readInstalledMap(scope);
  };

  const go = (screen: ScreenId, arg: string | null = null) => store.set({ screen, selected: arg });

  const saveSettings = (change: Partial<Settings>): Promise<Settings> => {
    const run = saving.then(async () => {
      const stored = await bridge.setSettings({ ...store.get().settings, ...change });
      setLanguage(stored.language);
      applyTheme(stored.theme);
      store.set({ settings: stored });
      return stored;
    });
    saving = run.catch(() => {});
    return run;
  };

  const signOut = async () => {
    await bridge.logout();
    try {
      storage.removeItem?.(catalogKey);
    } catch {
      // Nothing stored.
    }
    await rereadSession(store.scope());
  };

  return {
    toast,
    refresh,
    act,
    hold,
    rereadInstalled: () => readInstalledMap(store.scope()),
    updateAll,
    verify,
    closeVerifyReport: () => store.set((d) => ({ verifyReports: d.verifyReports.slice(1) })),
    hideStaleCatalog: () =>
      store.set((d) => ({ staleHidden: d.staleCatalog ? staleKey(d.staleCatalog) : null })),
    installLauncherUpdate,
    go,
    saveSettings,
    signOut,
    setSession,
    quitAndContinue,
    dismissRunning: () => store.set({ running: null }),
  };
}
