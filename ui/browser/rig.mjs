// The browser-test rig: a real kavelo-headless per test with a temporary home, the test server as
// catalog origin and account server, the built interface served on loopback, and Debian's
// chromium driven by playwright-core with window.kaveloTransport forwarded to the host.
import { after, before } from 'node:test';
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { createInterface } from 'node:readline';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, existsSync, writeFileSync, cpSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const uiDir = resolve(here, '..');
export const repoDir = resolve(uiDir, '..');
export const outputDir = join(uiDir, 'test-output');
const replyLimitMs = 20_000;

// Built programs: KAVELO_HEADLESS, KAVELO_TEST_SERVER and KAVELO_SIGN, or a build directory in
// KAVELO_BUILD_DIR (default build/release-dev).
export function programs() {
  const build = resolve(repoDir, process.env.KAVELO_BUILD_DIR ?? 'build/release-dev');
  const p = {
    headless: process.env.KAVELO_HEADLESS ?? join(build, 'src/kavelo-headless'),
    server: process.env.KAVELO_TEST_SERVER ?? join(build, 'tests/kavelo-test-server'),
    sign: process.env.KAVELO_SIGN ?? join(build, 'tools/kavelo-sign'),
  };
  for (const [name, path] of Object.entries(p))
    if (!existsSync(path)) throw new Error(`kavelo ${name} program not found at ${path}`);
  return p;
}

export const devKey = join(repoDir, 'tests/keys/dev.key');

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), `kavelo-ui-${prefix}-`));
}

// The signed demo origin of tools/demo; `flags` are make-origin's ("--older", "--update").
export function makeDemoOrigin(flags = []) {
  const dir = tempDir('origin');
  execFileSync(join(repoDir, 'tools/demo/make-origin'), [...flags, programs().sign, devKey, dir], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  return dir;
}

// Rewrites an origin's catalog and signs it again with the development key.
export function resignCatalog(origin, change) {
  const file = join(origin, 'catalog.json');
  const catalog = JSON.parse(readFileSync(file, 'utf8'));
  writeFileSync(file, JSON.stringify(change(catalog) ?? catalog, null, 2));
  execFileSync(programs().sign, ['sign', devKey, file], { stdio: ['ignore', 'ignore', 'inherit'] });
}

export function copyOrigin(origin) {
  const dir = tempDir('origin');
  cpSync(origin, dir, { recursive: true });
  return dir;
}

// A copy of a `make-origin --older` origin that offers only the older releases (Studio 2.3.0,
// Notes 1.7.9), for the installs a test starts from.
export function olderOnly(origin) {
  const dir = copyOrigin(origin);
  resignCatalog(dir, (c) => {
    for (const p of c.products) p.releases = p.releases.filter((r) => !['2.4.1', '1.8.0'].includes(r.version));
  });
  return dir;
}

function firstLine(child) {
  return new Promise((resolveLine, reject) => {
    const rl = createInterface({ input: child.stdout });
    rl.once('line', (line) => {
      rl.close();
      resolveLine(line);
    });
    child.once('exit', (code) => reject(new Error(`exited with ${code} before its first line`)));
  });
}

export async function startTestServer(origin) {
  const args = origin ? ['--origin', origin] : [];
  const child = spawn(programs().server, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = Number(await firstLine(child));
  const url = `http://127.0.0.1:${port}`;
  return {
    url,
    // Scripted answers of the test server (see tests/server/script.hpp).
    async script(rules) {
      const r = await fetch(`${url}/__script`, { method: 'POST', body: JSON.stringify(rules) });
      if (r.status !== 204) throw new Error(`script refused: ${r.status} ${await r.text()}`);
    },
    stop: () => child.kill(),
  };
}

// One kavelo-headless process with a home of its own, or with `home`, one an earlier host left
// (stop({ keepHome: true }) keeps it). `keyring` runs it inside a private D-Bus session with its
// own Secret Service, as server mode keeps the account token there. Each entry of `calls` gains
// the host's `reply` once it arrives.
export function startHost({ catalog, api, keyring = false, env = {}, home = tempDir('home') }) {
  const vars = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_CONFIG_HOME: join(home, 'config'),
    KAVELO_CATALOG: catalog,
    KAVELO_API: api,
    ...env,
  };
  for (const d of ['data', 'cache', 'config']) mkdirSync(join(home, d), { recursive: true });
  const headless = programs().headless;
  const child = keyring
    ? spawn(join(repoDir, 'tests/with_keyring.sh'), [headless], { env: vars, stdio: ['pipe', 'pipe', 'inherit'] })
    : spawn(headless, [], { env: vars, stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = new Map();
  const eventListeners = new Set();
  const events = [];
  const calls = [];
  let next = 1;
  createInterface({ input: child.stdout }).on('line', (line) => {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      return;
    }
    if ('event' in msg) {
      events.push(msg);
      for (const l of eventListeners) l(msg.event, msg.payload);
      return;
    }
    const w = waiting.get(msg.id);
    if (!w) return;
    waiting.delete(msg.id);
    clearTimeout(w.timer);
    w.resolve('ok' in msg ? { ok: msg.ok } : { err: msg.err });
  });
  const call = (cmd, args = {}) =>
    new Promise((resolveReply, reject) => {
      const id = next++;
      const entry = { cmd, args };
      calls.push(entry);
      const timer = setTimeout(() => {
        waiting.delete(id);
        reject(new Error(`no reply to ${cmd}`));
      }, replyLimitMs);
      waiting.set(id, {
        resolve: (reply) => {
          entry.reply = reply;
          resolveReply(reply);
        },
        timer,
      });
      child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });
  return {
    home,
    call,
    calls,
    events,
    onEvent(listener) {
      eventListeners.add(listener);
      return () => eventListeners.delete(listener);
    },
    async ok(cmd, args) {
      const r = await call(cmd, args);
      if (!('ok' in r)) throw new Error(`${cmd} failed: ${JSON.stringify(r.err)}`);
      return r.ok;
    },
    async stop({ keepHome = false } = {}) {
      child.stdin.end();
      await new Promise((r) => {
        const t = setTimeout(() => {
          child.kill('SIGKILL');
          r();
        }, 3000);
        child.once('exit', () => {
          clearTimeout(t);
          r();
        });
      });
      if (!keepHome) rmSync(home, { recursive: true, force: true });
    },
  };
}

// Settings of a fresh host, changed member by member (set_settings takes the whole record).
export async function changeSettings(host, change) {
  const settings = await host.ok('get_settings');
  return host.ok('set_settings', { settings: { ...settings, ...change } });
}

// A home in which a host of its own really installed `products` from the test server `on` into
// its Applications folder; the next host started on it finds them.
export async function homeWithInstalled(on, products) {
  const host = startHost({ catalog: on.url, api: on.url });
  try {
    await changeSettings(host, { install_dir: join(host.home, 'Applications') });
    for (const productId of products) await host.ok('install', { productId, action: 'install' });
  } catch (e) {
    await host.stop();
    throw e;
  }
  await host.stop({ keepHome: true });
  return host.home;
}

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

// Serves ui/dist on loopback under a strict content-security policy: scripts and styles only from
// the document's own origin, images also from https addresses.
export async function serveDist() {
  const root = join(uiDir, 'dist');
  if (!existsSync(join(root, 'index.html'))) throw new Error('ui/dist is not built (npm run build)');
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    const file = join(root, path === '/' ? 'index.html' : path);
    if (!file.startsWith(root) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'content-type': types[extname(file)] ?? 'application/octet-stream',
      'content-security-policy':
        "default-src 'self'; img-src 'self' data: https:",
    });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/`, stop: () => server.close() };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.KAVELO_CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Installed before the page's scripts, as the window shell installs its own.
function transportScript() {
  const listeners = [];
  window.__kaveloDeliver = (event, payload) => {
    for (const l of listeners) l(event, payload);
  };
  window.kaveloTransport = {
    invoke: (cmd, args) =>
      window.__kaveloInvoke(cmd, args).then((r) => ('ok' in r ? r.ok : Promise.reject(r.err))),
    listen: (handler) => {
      listeners.push(handler);
    },
  };
}

export async function openInterface(browser, dist, host, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1280, height: 820 },
    colorScheme: options.colorScheme ?? 'light',
    reducedMotion: 'reduce',
    // The machine's own time zone unless a test names one.
    ...(options.timezoneId ? { timezoneId: options.timezoneId } : {}),
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.exposeBinding('__kaveloInvoke', (_source, cmd, args) => host.call(cmd, args));
  await page.addInitScript(transportScript);
  const off = host.onEvent((event, payload) => void deliver(page, event, payload));
  await page.goto(dist.url);
  return {
    page,
    errors,
    async close() {
      off();
      await context.close();
    },
  };
}

// Sends an event to the page as the native side would.
export function deliver(page, event, payload) {
  return page
    .evaluate(([e, p]) => window.__kaveloDeliver(e, p), [event, payload])
    .catch(() => {});
}

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Serious and critical accessibility violations on the page as it stands.
export async function axeViolations(page) {
  await page.evaluate(axeSource);
  const result = await page.evaluate(() =>
    window.axe.run(document, { resultTypes: ['violations'] }),
  );
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

export async function screenshot(page, name) {
  mkdirSync(outputDir, { recursive: true });
  await page.screenshot({ path: join(outputDir, `${name}.png`), fullPage: true });
}

// One browser and the served interface for a test file. `keep` takes what a test starts (hosts,
// servers), `open` opens the interface on a host; all of it stops, last first, after the file.
export function browserSuite() {
  const running = [];
  const suite = {
    browser: null,
    dist: null,
    keep: (...things) => void running.push(...things),
    async open(host, options) {
      const ui = await openInterface(suite.browser, suite.dist, host, options);
      running.push({ stop: () => ui.close() });
      return ui;
    },
  };
  before(async () => {
    suite.dist = await serveDist();
    suite.browser = await launchBrowser();
  });
  after(async () => {
    for (const x of running.splice(0).reverse()) await x.stop();
    await suite.browser?.close();
    suite.dist?.stop();
  });
  return suite;
}
