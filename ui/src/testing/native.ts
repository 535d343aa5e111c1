// Test fixtures: a native side in memory behind the real bridge, storage, and the records of a
// fresh launcher. Every command a test expects has a handler; any other fails the test.
import type { KaveloTransport, EventHandler } from '../bridge';
import { readProduct } from '../catalog/read';
import type { Installed, Product, Session, Settings } from '../types';

// A handler returns a value (or a promise of one) or throws the error value the command would
// fail with.
export type Handler = (args: Record<string, unknown>) => unknown;

export function fakeNative(handlers: Record<string, Handler>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const unexpected: string[] = [];
  let listener: EventHandler = () => {};
  const transport: KaveloTransport = {
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      const h = handlers[cmd];
      if (!h) {
        unexpected.push(cmd);
        throw { code: 'local', message: `unexpected ${cmd}` };
      }
      return h(args);
    },
    listen: (handler) => {
      listener = handler;
    },
  };
  (globalThis as { kaveloTransport?: KaveloTransport }).kaveloTransport = transport;
  return {
    calls,
    unexpected,
    cmds: () => calls.map((c) => c.cmd),
    argsOf: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    emit: (event: string, payload: unknown) => listener(event, payload),
  };
}

// A command that answers only when the test says so.
export function held<T = unknown>() {
  const waiting: { resolve: (v: T) => void; reject: (e: unknown) => void }[] = [];
  return {
    handler: (): Promise<T> =>
      new Promise<T>((resolve, reject) => void waiting.push({ resolve, reject })),
    get count() {
      return waiting.length;
    },
    answer(value: T) {
      waiting.shift()?.resolve(value);
    },
    fail(error: unknown) {
      waiting.shift()?.reject(error);
    },
  };
}

export function memoryStorage() {
  const m = new Map<string, string>();
  return {
    getItem: (k: string) => m.get(k) ?? null,
    setItem: (k: string, v: string) => void m.set(k, v),
    removeItem: (k: string) => void m.delete(k),
    map: m,
  };
}

export const staticSession: Session = {
  signed_in: true,
  mode: 'static',
  os: 'macos',
  arch: 'arm64',
  api_url: 'http://api.test',
  launcher_version: '0.11.0',
  profile: null,
};

export const serverSession: Session = {
  ...staticSession,
  mode: 'server',
  profile: { name: 'Eva Nováková', email: 'eva@example.test' },
};

export const defaultSettings: Settings = {
  theme: 'light',
  language: 'en',
  install_dir: '/Applications',
  auto_update: false,
  notifications: true,
  channel: 'stable',
  launch_at_login: false,
  run_in_background: true,
  check_interval_hours: 6,
};

export const rawProduct = (id: string, name: string, version: string) => ({
  id,
  name,
  icon_url: `/icons/${id}.png`,
  release: { version, channel: 'stable', size_bytes: 1 },
  install: { apps: [`${name}.app`] },
  data: { app_support: [id] },
});

export const product = (id: string, name: string, version: string): Product => {
  const p = readProduct(rawProduct(id, name, version));
  if (!p) throw new Error('fixture');
  return p;
};

export const installedAt = (version: string): Installed => ({
  version,
  installed_at: 1,
  last_launched_at: null,
  install_dir: '/Applications',
  intact: true,
  kept: null,
  held: false,
});

// Lets every answered command and the work after it run.
export const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
};
