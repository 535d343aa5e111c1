import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../i18n/texts';
import {
  defaultSettings,
  fakeNative,
  held,
  installedAt,
  memoryStorage,
  product,
  rawProduct,
  settle,
  staticSession,
  type Handler,
} from '../testing/native';
import { createOperations } from './operations';
import { startingData, Store, type ShellData } from './store';

const session = staticSession;
const studioFixture = product('studio', 'Studio', '2.5.0');
const settings = defaultSettings;

function shell(over: Partial<ShellData> = {}, storage = memoryStorage()) {
  const store = new Store({ ...startingData(session, settings, [], 'products'), ...over });
  return { store, storage, ops: createOperations(store, storage) };
}

const toasts = (store: Store) => store.get().toasts.map((x) => [x.kind, x.text]);

function checkHandlers(over: Record<string, Handler> = {}): Record<string, Handler> {
  return {
    installed: () => ({ studio: installedAt('2.4.1') }),
    static_catalog: () => ({
      products: [rawProduct('studio', 'Studio', '2.5.0'), rawProduct('notes', 'Notes', '1.0')],
      launcher: { history: [{ version: '0.11.0', notes: 'x' }] },
    }),
    detect_installed: () => null,
    app_sizes: () => ({ studio: 5 }),
    session: () => session,
    launcher_update_check: () => null,
    notify: () => null,
    ...over,
  };
}

beforeEach(() => setLanguage('en'));
afterEach(() => vi.useRealTimers());

describe('update check', () => {
  it('loads the catalog, reports it to detection and keeps it for the next start', async () => {
    const native = fakeNative(checkHandlers());
    const { store, storage, ops } = shell();
    await ops.refresh();
    await settle();
    expect(native.unexpected).toEqual([]);
    expect(native.cmds().slice(0, 6)).toEqual([
      'installed',
      'static_catalog',
      'detect_installed',
      'installed',
      'app_sizes',
      'launcher_update_check',
    ]);
    expect(native.calls[2]?.args).toEqual({
      products: [
        { id: 'studio', install: { apps: ['Studio.app'] }, data: { app_support: ['studio'] } },
        { id: 'notes', install: { apps: ['Notes.app'] }, data: { app_support: ['notes'] } },
      ],
    });
    const d = store.get();
    expect(d.catalog.map((p) => p.icon_url)).toEqual([
      'http://api.test/icons/studio.png',
      'http://api.test/icons/notes.png',
    ]);
    expect(d.online).toBe(true);
    expect(d.checkedAt).not.toBeNull();
    expect(d.sizes).toEqual({ studio: 5 });
    expect(d.launcherNotes.map((n) => n.version)).toEqual(['0.11.0']);
    expect(JSON.parse(storage.getItem('kavelo.catalog') ?? '[]')).toHaveLength(2);
  });

  it('asks the account server for the catalog in server mode', async () => {
    const native = fakeNative(checkHandlers({ api: () => ({ products: [] }) }));
    const { ops } = shell({
      session: { ...session, mode: 'server' },
      settings: { ...settings, channel: 'beta' },
    });
    await ops.refresh();
    expect(native.calls.find((c) => c.cmd === 'api')?.args).toEqual({
      method: 'GET',
      path: '/v1/catalog?os=macos&arch=arm64&channel=beta',
    });
  });

  it.each([
    ['offline', { code: 'offline', message: 'no network' }, [], false, true],
    ['another error', { code: 'error', message: 'Bad gateway' }, [['bad', 'Bad gateway']], true, true],
    ['an error without text', null, [['bad', 'Something went wrong.']], true, true],
    ['an object without a message', {}, [['bad', 'Something went wrong.']], true, true],
    ['unauthenticated', { code: 'unauthenticated', message: 'x' }, [], true, false],
  ])('after %s keeps the last catalog', async (_, error, shown, online, signedIn) => {
    fakeNative(
      checkHandlers({
        static_catalog: () => {
          throw error;
        },
        session: () => ({ ...session, signed_in: signedIn }),
      }),
    );
    const old = [product('studio', 'Studio', '2.4.1')];
    const storage = memoryStorage();
    storage.setItem('kavelo.catalog', JSON.stringify(old));
    const { store, ops } = shell({ catalog: old }, storage);
    await ops.refresh();
    expect(toasts(store)).toEqual(shown);
    expect(store.get().online).toBe(online);
    // A session that ended starts the state afresh, from the catalog kept for the next start.
    expect(store.get().catalog).toEqual(old);
    expect(store.get().session.signed_in).toBe(signedIn);
  });

  it('announces a new version once, also after a restart', async () => {
    const native = fakeNative(checkHandlers());
    const storage = memoryStorage();
    const first = shell({}, storage);
    await first.ops.refresh();
    await settle();
    await first.ops.refresh();
    await settle();
    const restarted = shell({}, storage);
    await restarted.ops.refresh();
    await settle();
    expect(native.calls.filter((c) => c.cmd === 'notify').map((c) => c.args)).toEqual([
      { title: 'KAVELO', body: 'Updates are available: Studio 2.5.0' },
    ]);
  });

  it('announces a launcher release once when notifications are on', async () => {
    const native = fakeNative(
      checkHandlers({
        installed: () => ({}),
        launcher_update_check: () => ({ version: '0.12.0', notes: 'New.' }),
      }),
    );
    const { store, ops } = shell();
    await ops.refresh();
    await settle();
    await ops.refresh();
    await settle();
    expect(store.get().launcherUpdate).toEqual({ version: '0.12.0', notes: 'New.' });
    expect(native.calls.filter((c) => c.cmd === 'notify').map((c) => c.args.body)).toEqual([
      'A new version of KAVELO 0.12.0 is available.',
    ]);

    const quiet = fakeNative(
      checkHandlers({ launcher_update_check: () => ({ version: '0.13.0', notes: '' }) }),
    );
    const off = shell({ settings: { ...settings, notifications: false } });
    await off.ops.refresh();
    await settle();
    expect(quiet.cmds()).not.toContain('notify');
  });

  it('installs pending updates one after another, skipping a running app without a dialog', async () => {
    const order: string[] = [];
    let releaseFirst: () => void = () => {};
    const native = fakeNative(
      checkHandlers({
        installed: () => ({ studio: installedAt('2.4.1'), notes: installedAt('0.9') }),
        install: (args) => {
          order.push(`start ${String(args.productId)}`);
          if (args.productId === 'studio') {
            return new Promise((_, reject) => {
              releaseFirst = () => {
                order.push('end studio');
                reject({ code: 'running', message: 'Studio is running' });
              };
            });
          }
          order.push(`end ${String(args.productId)}`);
          return '1.0';
        },
      }),
    );
    const { store, ops } = shell({ settings: { ...settings, auto_update: true } });
    await ops.refresh();
    await settle();
    expect(order).toEqual(['start studio']);
    expect(store.get().autoRun).toBe(true);
    // A second check while the run is under way starts no second run.
    await ops.refresh();
    await settle();
    expect(order).toEqual(['start studio']);
    releaseFirst();
    await settle();
    expect(order).toEqual(['start studio', 'end studio', 'start notes', 'end notes']);
    expect(store.get().running).toBeNull();
    expect(store.get().autoRun).toBe(false);
    expect(native.calls.filter((c) => c.cmd === 'install').map((c) => c.args)).toEqual([
      { productId: 'studio', action: 'update' },
      { productId: 'notes', action: 'update' },
    ]);
    expect(native.calls.find((c) => c.cmd === 'notify')?.args.body).toBe(
      'Installing updates: Studio 2.5.0, Notes 1.0',
    );
    expect(toasts(store)).toEqual([['ok', 'Notes 1.0 is installed.']]);
  });
  it('passes held products by in the automatic run, announcing them as ready instead', async () => {
    const native = fakeNative(
      checkHandlers({
        installed: () => ({
          studio: { ...installedAt('2.4.1'), held: true },
          notes: installedAt('0.9'),
        }),
        install: () => '1.0',
      }),
    );
    const { ops } = shell({ settings: { ...settings, auto_update: true } });
    await ops.refresh();
    await settle();
    expect(native.argsOf('install')).toEqual([{ productId: 'notes', action: 'update' }]);
    expect(native.argsOf('notify').map((a) => a.body)).toEqual([
      'Installing updates: Notes 1.0',
      'Updates are available: Studio 2.5.0',
    ]);
    // The held update stays pending, and its own button still installs it.
    await ops.act(studioFixture, 'update');
    expect(native.argsOf('install')).toHaveLength(2);
    expect(native.argsOf('install')[1]).toEqual({ productId: 'studio', action: 'update' });
  });
});

describe('product action', () => {
  const studio = product('studio', 'Studio', '2.5.0');
  const afterAction = ['installed', 'app_sizes'];

  it.each([
    ['install', { ok: '2.5.0' }, [['ok', 'Studio 2.5.0 is installed.']], false],
    ['update', { err: { code: 'running', message: 'running' } }, [], true],
    [
      'repair',
      { err: { code: 'local', message: 'cancelled' } },
      [['ok', 'Installation cancelled. The partial download is kept and will resume.']],
      false,
    ],
    ['install', { err: { code: 'error', message: 'Disk full' } }, [['bad', 'Studio: Disk full']], false],
    ['install', { err: 'Command install not found' }, [['bad', 'Studio: Command install not found']], false],
    ['install', { err: null }, [['bad', 'Studio: Something went wrong.']], false],
  ] as const)('%s answering %j', async (action, reply, shown, dialog) => {
    const native = fakeNative({
      install: (args) => {
        expect(args).toEqual({ productId: 'studio', action });
        if ('err' in reply) throw reply.err;
        return reply.ok;
      },
      installed: () => ({}),
      app_sizes: () => ({}),
    });
    const { store, ops } = shell();
    await ops.act(studio, action);
    expect(toasts(store)).toEqual(shown);
    expect(store.get().running !== null).toBe(dialog);
    expect(native.cmds()).toEqual(['install', ...afterAction]);
  });

  it('uninstalls with the data choice and says so in lower case', async () => {
    setLanguage('cs');
    const native = fakeNative({ uninstall: () => null, installed: () => ({}), app_sizes: () => ({}) });
    const { store, ops } = shell();
    await ops.act(studio, 'uninstall', { deleteData: true });
    expect(native.calls[0]?.args).toEqual({ productId: 'studio', deleteData: true });
    expect(toasts(store)).toEqual([['ok', 'Studio: odinstalovat ✓']]);
    await ops.act(studio, 'uninstall');
    expect(native.calls[3]?.args).toEqual({ productId: 'studio', deleteData: false });
  });

  it.each([
    ['quits and repeats the action', () => null, ['quit_product', 'install', ...afterAction], [['ok', 'Studio 2.5.0 is installed.']]],
    [
      'reports an app that did not quit and installs nothing',
      () => {
        throw { code: 'local', message: 'still running' };
      },
      ['quit_product'],
      [['bad', 'Studio did not quit. Save your work, close it and try again.']],
    ],
  ])('quit and continue %s', async (_, quit, cmds, shown) => {
    const native = fakeNative({
      quit_product: quit,
      install: () => '2.5.0',
      installed: () => ({}),
      app_sizes: () => ({}),
    });
    const { store, ops } = shell({ running: { product: studio, action: 'update', options: {} } });
    await ops.quitAndContinue();
    expect(native.cmds()).toEqual(cmds);
    expect(store.get().running).toBeNull();
    expect(toasts(store)).toEqual(shown);
  });

  it.each([
    ['rollback', {}, 'rollback', { productId: 'studio' }, 'Studio is back at version 2.4.1.'],
    [
      'install_version',
      { version: '2.3.0' },
      'install_version',
      { productId: 'studio', version: '2.3.0' },
      'Studio 2.4.1 is installed.',
    ],
  ] as const)('%s calls its own command and says what is installed', async (action, options, cmd, args, text) => {
    const native = fakeNative({ [cmd]: () => '2.4.1', installed: () => ({}), app_sizes: () => ({}) });
    const { store, ops } = shell();
    await ops.act(studio, action, options);
    expect(native.calls.map((c) => [c.cmd, c.args])).toEqual([
      [cmd, args],
      ['installed', {}],
      ['app_sizes', {}],
    ]);
    expect(toasts(store)).toEqual([['ok', text]]);
  });

  it('offers to quit a running app before going back, then goes back', async () => {
    let running = true;
    const native = fakeNative({
      rollback: () => {
        if (running) throw { code: 'running', message: 'Close Studio first.' };
        return '2.3.0';
      },
      quit_product: () => {
        running = false;
        return null;
      },
      installed: () => ({}),
      app_sizes: () => ({}),
    });
    const { store, ops } = shell();
    await ops.act(studio, 'rollback');
    expect(store.get().running).toEqual({ product: studio, action: 'rollback', options: {} });
    expect(toasts(store)).toEqual([]);
    await ops.quitAndContinue();
    expect(native.cmds().filter((c) => c !== 'installed' && c !== 'app_sizes')).toEqual([
      'rollback',
      'quit_product',
      'rollback',
    ]);
    expect(toasts(store)).toEqual([['ok', 'Studio is back at version 2.3.0.']]);
  });

  it('holds a product and reads the installed map again; a refusal is a toast', async () => {
    let stored = false;
    const native = fakeNative({
      hold_product: (args) => {
        if (args.productId !== 'studio') throw { code: 'local', message: 'Product is not installed.' };
        stored = args.held === true;
        return stored;
      },
      installed: () => ({ studio: { ...installedAt('2.4.1'), held: stored } }),
    });
    const { store, ops } = shell();
    await ops.hold(studio, true);
    expect(store.get().installed.studio?.held).toBe(true);
    await ops.hold(product('sketch', 'Sketch', '1.0'), true);
    expect(native.argsOf('hold_product')).toEqual([
      { productId: 'studio', held: true },
      { productId: 'sketch', held: true },
    ]);
    expect(toasts(store)).toEqual([['bad', 'Sketch: Product is not installed.']]);
  });

  it('lets toasts go after six seconds', async () => {
    fakeNative({ launch: () => null, installed: () => ({}), app_sizes: () => ({}) });
    vi.useFakeTimers();
    const { store, ops } = shell();
    ops.toast('one');
    vi.advanceTimersByTime(5999);
    expect(store.get().toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(store.get().toasts).toHaveLength(0);
  });
});

describe('running flags live in the shell state', () => {
  const studio = product('studio', 'Studio', '2.5.0');
  const notes = product('notes', 'Notes', '1.0');

  it('marks a product from the click on and drops a second click until the action is over', async () => {
    const install = held<string>();
    const native = fakeNative({ install: install.handler, installed: () => ({}), app_sizes: () => ({}) });
    const { store, ops } = shell();
    const first = ops.act(studio, 'install');
    // No progress event has arrived yet: the flag alone tells the screens.
    expect(store.get().acting).toEqual({ studio: 'install' });
    await ops.act(studio, 'repair');
    await settle();
    expect(native.argsOf('install')).toEqual([{ productId: 'studio', action: 'install' }]);
    install.answer('2.5.0');
    await first;
    expect(store.get().acting).toEqual({});
    expect(toasts(store)).toEqual([['ok', 'Studio 2.5.0 is installed.']]);
  });

  it('updates all pending products in turn, once, and goes on after a failure', async () => {
    const install = held<string>();
    const native = fakeNative({ install: install.handler, installed: () => ({}), app_sizes: () => ({}) });
    const { store, ops } = shell({
      catalog: [studio, notes],
      installed: { studio: installedAt('2.4.1'), notes: installedAt('0.9') },
    });
    const run = ops.updateAll();
    expect(store.get().updatingAll).toBe(true);
    await ops.updateAll();
    await settle();
    expect(native.argsOf('install')).toEqual([{ productId: 'studio', action: 'update' }]);
    install.fail({ code: 'error', message: 'Disk full' });
    await settle();
    expect(native.argsOf('install')).toHaveLength(2);
    install.answer('1.0');
    await run;
    expect(native.argsOf('install')).toEqual([
      { productId: 'studio', action: 'update' },
      { productId: 'notes', action: 'update' },
    ]);
    expect(store.get().updatingAll).toBe(false);
    expect(toasts(store)).toEqual([
      ['bad', 'Studio: Disk full'],
      ['ok', 'Notes 1.0 is installed.'],
    ]);
  });

  it('passes a held product by in "Update all"', async () => {
    const native = fakeNative({ install: () => '1.0', installed: () => ({}), app_sizes: () => ({}) });
    const { ops } = shell({
      catalog: [studio, notes],
      installed: { studio: { ...installedAt('2.4.1'), held: true }, notes: installedAt('0.9') },
    });
    await ops.updateAll();
    expect(native.argsOf('install')).toEqual([{ productId: 'notes', action: 'update' }]);
  });

  it('keeps the launcher update running until the restart, and frees it after a failure', async () => {
    const update = held<null>();
    const native = fakeNative({ launcher_update_install: update.handler });
    const { store, ops } = shell();
    const first = ops.installLauncherUpdate();
    await ops.installLauncherUpdate();
    expect(store.get().launcherUpdating).toBe(true);
    expect(native.cmds()).toEqual(['launcher_update_install']);
    update.fail({ code: 'local', message: 'No space left on device' });
    await first;
    expect(store.get().launcherUpdating).toBe(false);
    expect(toasts(store)).toEqual([['bad', 'No space left on device']]);
  });
});

describe('signing out and in', () => {
  const studio = product('studio', 'Studio', '2.5.0');
  const signedOut = { ...session, mode: 'server', signed_in: false };

  it('starts the shell state afresh, with nothing of the previous account', async () => {
    let current = { ...session, mode: 'server' };
    fakeNative({ logout: () => null, session: () => current });
    const storage = memoryStorage();
    storage.setItem('kavelo.catalog', JSON.stringify([studio]));
    const { store, ops } = shell(
      {
        session: current,
        screen: 'settings',
        catalog: [studio],
        installed: { studio: installedAt('2.4.1') },
        progress: { studio: { product_id: 'studio', phase: 'downloading', received: 1, total: 2, message: '' } },
        launcherUpdate: { version: '0.12.0', notes: '' },
        launcherNotes: [{ version: '0.11.0', channel: 'stable', published_at: null, notes: '' }],
        sizes: { studio: 5 },
        checkedAt: 1,
        acting: { studio: 'update' },
        updatingAll: true,
        launcherUpdating: true,
      },
      storage,
    );
    ops.toast('Saved');
    current = signedOut;
    await ops.signOut();
    expect(store.get()).toEqual(startingData(signedOut, settings, [], 'home'));
    expect(storage.getItem('kavelo.catalog')).toBeNull();

    current = { ...session, mode: 'server' };
    ops.setSession(current);
    expect(store.get()).toEqual(startingData(current, settings, [], 'home'));
  });

  it('ends an automatic update run and drops a check that the sign-out overtook', async () => {
    const install = held<string>();
    const catalog = held<unknown>();
    let current = { ...session, mode: 'server' };
    const native = fakeNative({
      ...checkHandlers({
        installed: () => ({ studio: installedAt('2.4.1'), notes: installedAt('0.9') }),
        session: () => current,
      }),
      api: catalog.handler,
      install: install.handler,
      logout: () => null,
    });
    const storage = memoryStorage();
    const { store, ops } = shell(
      { session: current, settings: { ...settings, auto_update: true, notifications: false } },
      storage,
    );
    const check = ops.refresh();
    await settle();
    catalog.answer({ products: [rawProduct('studio', 'Studio', '2.5.0'), rawProduct('notes', 'Notes', '1.0')] });
    await check;
    await settle();
    expect(native.argsOf('install')).toEqual([{ productId: 'studio', action: 'update' }]);

    // A second check is under way when the user signs out.
    const late = ops.refresh();
    await settle();
    current = { ...current, signed_in: false };
    await ops.signOut();
    catalog.answer({ products: [rawProduct('studio', 'Studio', '2.5.0')] });
    await late;
    install.answer('2.5.0');
    await settle();

    expect(native.argsOf('install')).toHaveLength(1);
    expect(store.get().catalog).toEqual([]);
    expect(store.get().installed).toEqual({});
    expect(store.get().toasts).toEqual([]);
    expect(store.get().autoRun).toBe(false);
    expect(storage.getItem('kavelo.catalog')).toBeNull();
  });
});
