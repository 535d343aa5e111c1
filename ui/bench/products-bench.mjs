// Measures the products screen with 200 products while four installations report progress at
// once: long tasks (over 50 ms, Long Tasks API) during the first render and during the progress
// stream, and the gzipped size of the built JS and CSS. The native side is a fake transport
// that answers from memory and plays the progress events, so only the interface is measured.
//
// usage: npm run build && node bench/products-bench.mjs [--products N] [--interval MS] [--runs N]
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { loadavg } from 'node:os';
import { launchBrowser, serveDist, uiDir } from '../browser/rig.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const productCount = arg('products', 200);
const runs = arg('runs', 1);
// The install pipeline reports downloads at most every 150 ms per product; the bench sends
// faster than that to leave a margin.
const intervalMs = arg('interval', 50);
const steps = 120;

function fakeNative({ productCount, intervalMs, steps }) {
  const longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
  window.__bench = { longTasks, marks: {} };

  const products = Array.from({ length: productCount }, (_, i) => ({
    id: `p${i}`,
    name: `Product ${i}`,
    tagline: `Tagline of product ${i}, long enough to be cut on one line`,
    description: 'A product of the bench catalog.',
    accent: ['#e4572e', '#17bebb', '#ffc914', '#3a4fe0'][i % 4],
    platforms: [{ os: 'macos', arch: ['arm64'] }],
    release: { version: '2.0.0', channel: 'stable', size_bytes: 350_000_000 + i, published_at: '2026-11-20' },
    history: [{ version: '2.0.0', channel: 'stable', published_at: '2026-11-20', notes: 'Notes.' }],
    install: {},
    data: {},
  }));
  const installed = {};
  for (let i = 0; i < productCount; i += 3)
    installed[`p${i}`] = { version: i % 2 ? '2.0.0' : '1.9.0', installed_at: 1_760_000_000, last_launched_at: null, install_dir: '/Applications', intact: true };

  const listeners = [];
  const emit = (event, payload) => listeners.forEach((l) => l(event, payload));
  const settings = { theme: 'light', language: 'en', install_dir: '/Applications', auto_update: false, notifications: false, channel: 'stable', launch_at_login: false, run_in_background: true, check_interval_hours: 6 };
  const session = { signed_in: true, mode: 'static', os: 'macos', arch: 'arm64', api_url: '', launcher_version: '0.11.0', profile: null };

  const install = (productId) =>
    new Promise((resolve) => {
      window.__bench.marks.firstInstall ??= performance.now();
      const total = 350_000_000;
      let step = 0;
      emit('install-progress', { product_id: productId, phase: 'resolving', received: 0, total: 0, message: '' });
      const timer = setInterval(() => {
        step += 1;
        if (step <= steps) {
          emit('install-progress', { product_id: productId, phase: 'downloading', received: Math.round((total * step) / steps), total, message: '' });
          return;
        }
        clearInterval(timer);
        emit('install-progress', { product_id: productId, phase: 'verifying', received: total, total, message: '' });
        emit('install-progress', { product_id: productId, phase: 'installing', received: total, total, message: '' });
        installed[productId] = { version: '2.0.0', installed_at: 1_770_000_000, last_launched_at: null, install_dir: '/Applications', intact: true };
        emit('install-progress', { product_id: productId, phase: 'done', received: total, total, message: '' });
        window.__bench.marks.lastDone = performance.now();
        resolve('2.0.0');
      }, intervalMs);
    });

  const mark = (name, value) => {
    window.__bench.marks[name] ??= performance.now();
    return value;
  };
  const replies = {
    get_settings: () => mark('start', settings),
    session: () => session,
    installed: () => installed,
    static_catalog: () => mark('catalog', { products, online: true }),
    detect_installed: () => null,
    app_sizes: () => Object.fromEntries(Object.keys(installed).map((id) => [id, 420_000_000])),
    launcher_update_check: () => null,
    notify: () => null,
  };
  window.kaveloTransport = {
    invoke: (cmd, args) =>
      cmd === 'install' ? install(args.productId) : replies[cmd] ? Promise.resolve(replies[cmd]()) : Promise.reject({ code: 'local', message: `no ${cmd} in the bench` }),
    listen: (handler) => listeners.push(handler),
  };
}

// Main-thread tasks of the page's renderer from a trace: wall time and thread (CPU) time. The
// thread time stays meaningful when other work on the machine stretches the wall time.
function traceTasks(buffer) {
  const events = JSON.parse(buffer.toString()).traceEvents;
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const tasks = events.filter(
    (e) => e.name === 'RunTask' && e.ph === 'X' && (!main || (e.pid === main.pid && e.tid === main.tid)),
  );
  const ms = (us) => Math.round((us ?? 0) / 100) / 10;
  const wall = tasks.map((t) => ms(t.dur));
  const cpu = tasks.map((t) => ms(t.tdur));
  return {
    over50msWall: wall.filter((d) => d > 50).length,
    over50msCpu: cpu.filter((d) => d > 50).length,
    maxWallMs: Math.max(0, ...wall),
    maxCpuMs: Math.max(0, ...cpu),
  };
}

const traceCategories = ['toplevel', 'disabled-by-default-devtools.timeline'];

function summary(tasks) {
  const d = tasks.map((t) => t.duration);
  return { count: d.length, maxMs: d.length ? Math.round(Math.max(...d)) : 0, totalMs: Math.round(d.reduce((a, b) => a + b, 0)) };
}

const dist = await serveDist();
const browser = await launchBrowser();

async function measure() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const page = await context.newPage();
  await page.addInitScript(fakeNative, { productCount, intervalMs, steps });
  const t0 = Date.now();
  await browser.startTracing(page, { categories: traceCategories });
  await page.goto(dist.url);
  await page.waitForFunction((n) => document.querySelectorAll('article').length === n, productCount, { timeout: 30_000 });
  const renderedMs = await page.evaluate(() => Math.round(performance.now()));
  await page.waitForTimeout(500);
  const startTasks = await page.evaluate(() => window.__bench.longTasks.slice());
  const startMarks = await page.evaluate(() => ({ ...window.__bench.marks }));
  const startTrace = traceTasks(await browser.stopTracing());
  await browser.startTracing(page, { categories: traceCategories });

  // Four products that are not installed, spread over the list.
  const targets = [1, 50, 100, 199].map((i) => `Product ${Math.min(i, productCount - 1)}`);
  for (const name of targets) {
    await page.getByRole('article', { name, exact: true }).getByRole('button', { name: /^Install/ }).click();
  }
  await page.waitForFunction(
    (names) => names.every((n) => document.querySelector(`article[aria-label="${n}"] button.primary`)?.textContent === 'Launch'),
    targets,
    { timeout: 120_000, polling: 200 },
  );
  const result = await page.evaluate(() => window.__bench);
  const progressTrace = traceTasks(await browser.stopTracing());
  const during = result.longTasks.filter((t) => t.start >= result.marks.firstInstall);
  const events = targets.length * (steps + 4);

  const assets = join(uiDir, 'dist/assets');
  let raw = 0;
  let gz = 0;
  for (const f of readdirSync(assets).filter((f) => /\.(js|css)$/.test(f))) {
    const bytes = readFileSync(join(assets, f));
    raw += bytes.length;
    gz += gzipSync(bytes, { level: 9 }).length;
  }

  const report = {
    loadAverage: loadavg()[0].toFixed(1),
    products: productCount,
    firstRender: {
      untilAllCardsMs: renderedMs,
      longTasks: summary(startTasks),
    tasks: startTrace,
      // Where each long task began: before the interface asked for anything (loading the page and
      // its script), or after the catalog answered (drawing the list).
      phases: startTasks.map((t) =>
        t.start + t.duration < (startMarks.start ?? 0)
          ? `page ${Math.round(t.duration)}`
          : t.start >= (startMarks.catalog ?? Infinity)
            ? `list ${Math.round(t.duration)}`
            : `start ${Math.round(t.duration)}`,
      ),
    },
    progress: {
      installs: targets.length,
      events,
      eventsPerSecond: Math.round((events * 1000) / (result.marks.lastDone - result.marks.firstInstall)),
      longTasks: summary(during),
    tasks: progressTrace,
    },
    bundle: { jsCssBytes: raw, jsCssGzipBytes: gz },
    wallMs: Date.now() - t0,
  };
  await context.close();
  return report;
}

// Other work on the machine lengthens tasks; several runs show the spread.
for (let i = 0; i < runs; i++) console.log(JSON.stringify(await measure()));

await browser.close();
dist.stop();
