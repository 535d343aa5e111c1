// The one module that knows how commands and events travel. The host installs
// window.kaveloTransport before the page's scripts run: the window shell over its script-message
// handler, the browser tests over a kavelo-headless process.
import {
  readInstalled,
  readLauncherUpdate,
  readProgress,
  readReleases,
  readSession,
  readSizes,
  readVerifyResult,
  isObject,
} from './catalog/read';
import type {
  DeepLink,
  InstalledMap,
  LauncherUpdate,
  Progress,
  Release,
  Session,
  Settings,
  VerifyResult,
} from './types';

export type EventHandler = (event: string, payload: unknown) => void;

export interface KaveloTransport {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(handler: EventHandler): void;
}

declare global {
  interface Window {
    kaveloTransport?: KaveloTransport;
  }
}

function transport(): KaveloTransport {
  // globalThis is the window in the page; the unit tests install their transport on it.
  const t = (globalThis as { kaveloTransport?: KaveloTransport }).kaveloTransport;
  if (!t) throw new Error('no transport');
  return t;
}

function call(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  try {
    return transport().invoke(cmd, args);
  } catch (e) {
    return Promise.reject(e);
  }
}

const nothing = async (p: Promise<unknown>): Promise<void> => {
  await p;
};

// Commands, named as the interface calls them.
export const session = async (): Promise<Session> => readSession(await call('session'));
export const register = (email: string, name: string, password: string) =>
  nothing(call('register', { email, name, password }));
export const login = (email: string, password: string) =>
  nothing(call('login', { email, password }));
export const googleConfig = async (): Promise<boolean> => Boolean(await call('google_config'));
export const googleLogin = () => nothing(call('google_login'));
export const logout = () => nothing(call('logout'));
export const forgot = (email: string) => nothing(call('forgot_password', { email }));
export const reset = (token: string, password: string) =>
  nothing(call('reset_password', { token, password }));
export const api = (method: string, path: string, body?: unknown): Promise<unknown> =>
  call('api', body === undefined ? { method, path } : { method, path, body });
export const install = async (
  productId: string,
  action: 'install' | 'update' | 'repair',
): Promise<string> => String(await call('install', { productId, action }));
export const cancel = (productId: string) => nothing(call('cancel_install', { productId }));
export const uninstall = (productId: string, deleteData: boolean) =>
  nothing(call('uninstall', { productId, deleteData }));
export const launch = (productId: string) => nothing(call('launch', { productId }));
export const detectInstalled = (products: { id: string; install: unknown; data: unknown }[]) =>
  nothing(call('detect_installed', { products }));
export const installed = async (): Promise<InstalledMap> => readInstalled(await call('installed'));
export const getSettings = async (): Promise<Settings> => (await call('get_settings')) as Settings;
export const setSettings = async (settings: Settings): Promise<Settings> =>
  (await call('set_settings', { settings })) as Settings;
export const launcherUpdate = async (): Promise<LauncherUpdate | null> =>
  readLauncherUpdate(await call('launcher_update_check'));
export const installLauncherUpdate = () => nothing(call('launcher_update_install'));
export const staticCatalog = (): Promise<unknown> => call('static_catalog');
export const openExternal = (url: string) => nothing(call('open_external', { url }));
export const appSizes = async (): Promise<Record<string, number>> =>
  readSizes(await call('app_sizes'));
export const cacheSize = async (): Promise<number> => Number(await call('cache_size'));
export const clearCache = async (): Promise<number> => Number(await call('clear_cache'));
export const quitProduct = (productId: string) => nothing(call('quit_product', { productId }));
export const notify = (title: string, body: string) => nothing(call('notify', { title, body }));
export const diagnostics = (): Promise<unknown> => call('diagnostics');
export const rollback = async (productId: string): Promise<string> =>
  String(await call('rollback', { productId }));
export const installVersion = async (productId: string, version: string): Promise<string> =>
  String(await call('install_version', { productId, version }));
export const productReleases = async (productId: string): Promise<Release[]> =>
  readReleases(await call('product_releases', { productId }));
export const holdProduct = async (productId: string, held: boolean): Promise<boolean> =>
  Boolean(await call('hold_product', { productId, held }));
export const keptSizes = async (): Promise<Record<string, number>> =>
  readSizes(await call('kept_sizes'));
export const freeKept = async (): Promise<number> => Number(await call('free_kept'));
// Null when the reply cannot be read as the three lists.
export const verifyProduct = async (productId: string): Promise<VerifyResult | null> =>
  readVerifyResult(await call('verify_product', { productId }));

// Events. The transport takes one listener for the page's life; subscriptions of the shell come
// and go through this table.
const handlers = new Map<string, Set<(payload: unknown) => void>>();
let listening = false;

function subscribe(event: string, handler: (payload: unknown) => void): () => void {
  if (!listening) {
    transport().listen((name, payload) => {
      for (const h of handlers.get(name) ?? []) h(payload);
    });
    listening = true;
  }
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(handler);
  return () => set.delete(handler);
}

export const onMenu = (handler: (id: string) => void) =>
  subscribe('menu', (p) => {
    if (typeof p === 'string') handler(p);
  });

export const onDeepLink = (handler: (link: DeepLink) => void) =>
  subscribe('deeplink', (p) => {
    if (isObject(p) && typeof p.action === 'string' && typeof p.id === 'string')
      handler({ action: p.action, id: p.id });
  });

export const onProgress = (handler: (entry: Progress) => void) =>
  subscribe('install-progress', (p) => {
    const entry = readProgress(p);
    if (entry) handler(entry);
  });
