// Store, updates, news, account, settings and support against a real kavelo-headless, in static
// mode on the signed demo catalog and in server mode with the test server's accounts.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  axeViolations,
  browserSuite,
  changeSettings,
  deliver,
  homeWithInstalled,
  makeDemoOrigin,
  olderOnly,
  resignCatalog,
  screenshot,
  startHost,
  startTestServer,
} from './rig.mjs';
import { goodPassword, recordingOpener, serverMode, signUp } from './accounts.mjs';

const suite = browserSuite();
let origin, server, older;

before(async () => {
  // The origin also carries Studio 2.3.0 and Notes 1.7.9, which Studio's history lists too, so
  // the time line has a version before another.
  origin = makeDemoOrigin(['--older']);
  resignCatalog(origin, (c) => {
    c.products[0].history.push({ version: '2.3.0', channel: 'stable', published_at: '2026-10-01', notes: 'Titles.\nColour.' });
    c.products[1].history = [{ version: '1.8.0', channel: 'stable', published_at: '2026-11-20', notes: 'Tags.' }];
  });
  server = await startTestServer(origin);
  older = await startTestServer(olderOnly(origin));
});

after(() => {
  server?.stop();
  older?.stop();
});

// A home in which Studio 2.3.0 and Notes 1.7.9 (as `products` names them) are really installed.
const homeWithOlder = (products) => homeWithInstalled(older, products);

// A static-mode host on the server `on` (the suite's unless told); `prepare` runs before the
// page opens, `browser` holds the page's options (viewport, time zone).
async function start({ settings = {}, env = {}, home, on = server, prepare, browser } = {}) {
  const host = startHost({ catalog: on.url, api: on.url, env, home });
  suite.keep(host);
  // Products go into the host's own home, never into a folder of this machine.
  await changeSettings(host, { language: 'en', install_dir: join(host.home, 'Applications'), ...settings });
  await prepare?.(host);
  const ui = await suite.open(host, browser);
  return { host, ui, page: ui.page };
}

const heading = (page, name) => page.getByRole('heading', { level: 1, name, exact: true });
const button = (page, name) => page.getByRole('button', { name, exact: true });
const rail = (page, name) => page.getByRole('navigation').getByRole('button', { name, exact: true });
const toast = (page, text) => page.locator('.toast').filter({ hasText: text });
const calls = (host, cmd) => host.calls.filter((c) => c.cmd === cmd);

async function visible(locator, timeout = 20_000) {
  await locator.first().waitFor({ state: 'visible', timeout });
}

async function until(check, what) {
  for (let i = 0; i < 100; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}

describe('updates', () => {
  it('updates all pending products one after another, never two at once', async () => {
    // A server of its own, whose Studio package is missing: that update fails for real.
    const failing = await startTestServer(origin);
    suite.keep(failing);
    await failing.script([{ path: '/packages/studio-2.4.1.dmg', status: 404 }]);
    const { host, page } = await start({ on: failing, home: await homeWithOlder(['studio', 'notes']) });
    await rail(page, 'Updates 2').click();
    await visible(heading(page, 'Updates'));
    await visible(page.getByText(/^Checked /));
    const studio = page.getByRole('article', { name: 'Studio' });
    await visible(studio.getByText('2.3.0 → 2.4.1'));
    await visible(studio.getByText('New features'));
    await visible(page.getByRole('article', { name: 'Notes' }).getByText('1.7.9 → 1.8.0'));
    await button(page, 'Update all · 1 MB').click();
    // The download is tried four times, with waits between, before it fails.
    await visible(toast(page, 'Studio: Download failed: HTTP 404 Not Found'), 60_000);
    await visible(toast(page, 'Notes 1.8.0 is installed.'), 60_000);
    assert.deepEqual(calls(host, 'install').map((c) => c.args), [
      { productId: 'studio', action: 'update' },
      { productId: 'notes', action: 'update' },
    ]);
    // Studio's whole run, to its error, comes before the first step of Notes'.
    const steps = host.events.filter((e) => e.event === 'install-progress').map((e) => `${e.payload.product_id} ${e.payload.phase}`);
    const first = steps.indexOf('notes resolving');
    assert.equal(steps[first - 1], 'studio error', steps.join(', '));
    assert.ok(steps.slice(0, first).every((x) => x.startsWith('studio ')), steps.join(', '));
    assert.ok(steps.slice(first).every((x) => x.startsWith('notes ')), steps.join(', '));
    const installed = await host.ok('installed');
    assert.deepEqual([installed.studio.version, installed.notes.version], ['2.3.0', '1.8.0']);
  });

  it('shows one pending update without "Update all", marked after a deep link', async () => {
    const { page } = await start({ home: await homeWithOlder(['studio']) });
    await visible(rail(page, 'Updates 1'));
    await deliver(page, 'deeplink', { action: 'update', id: 'studio' });
    await visible(heading(page, 'Updates'));
    const card = page.getByRole('article', { name: 'Studio' });
    await visible(card);
    assert.equal(await card.getAttribute('aria-current'), 'true');
    assert.equal(await page.getByRole('button', { name: /^Update all/ }).count(), 0);
    await visible(card.getByRole('button', { name: 'Update · 1 MB' }));
  });

  it('says all is up to date without pending updates', async () => {
    const { page } = await start();
    await rail(page, 'Updates').click();
    await visible(page.getByText('All installed products are up to date.'));
  });
});

describe('news', () => {
  it('lists the releases of every product and the launcher, newest first, by day', async () => {
    const { page } = await start({ home: await homeWithOlder(['studio']) });
    await rail(page, 'News').click();
    await visible(heading(page, 'News'));
    await visible(page.getByText('New versions of every KAVELO app, newest first.'));
    const days = page.locator('.news-date');
    await until(async () => (await days.count()) === 3, 'three days');
    assert.deepEqual(await days.allTextContents(), ['1 Dec 2026', '20 Nov 2026', '1 Oct 2026']);
    const entries = page.locator('.news-entry .notes-head');
    const heads = (await entries.allTextContents()).map((t) => t.trim());
    assert.deepEqual(heads, [
      'KAVELO0.11.0',
      'Studio2.4.1New featuresupdate available',
      'Notes1.8.0',
      'Studio2.3.0installed',
    ]);
    // The launcher's entry is plain text, the products' names open their pages.
    assert.equal(await page.locator('.news-entry').first().getByRole('button').count(), 0);
    await visible(page.getByText('Titles.'));
    await button(page, 'update available').click();
    await visible(heading(page, 'Updates'));
    assert.equal(await page.getByRole('article', { name: 'Studio' }).getAttribute('aria-current'), 'true');
    await rail(page, 'News').click();
    await button(page, 'Notes').click();
    await visible(heading(page, 'Notes'));
  });

  // Release dates are calendar dates: the same day west and east of UTC.
  for (const timezoneId of ['America/Los_Angeles', 'Asia/Tokyo'])
    it(`shows dates with month names and times of day in Czech, in ${timezoneId}`, async () => {
      const { page } = await start({ settings: { language: 'cs' }, browser: { timezoneId } });
      await visible(heading(page, 'Aplikace'));
      await rail(page, 'Novinky').click();
      const days = page.locator('.news-date');
      await until(async () => (await days.count()) === 3, 'three days');
      assert.deepEqual(await days.allTextContents(), ['1. pro 2026', '20. lis 2026', '1. říj 2026']);
      await rail(page, 'Aplikace').click();
      const checked = page.locator('.ov-item').filter({ hasText: 'Zkontrolováno' }).locator('.ov-value > span');
      await until(async () => /^\d{1,2}:\d{2}$/.test(await checked.first().textContent()), 'a Czech time of day');
      await rail(page, 'Aktualizace').click();
      await visible(page.getByText(/^Zkontrolováno \d{1,2}:\d{2}:\d{2}$/));
    });
});

describe('settings', () => {
  it('stores each change at once: language, theme, switches, interval, location and channel', async () => {
    const { host, page } = await start();
    await button(page, 'Settings').click();
    await visible(heading(page, 'Settings'));
    const stored = () => host.ok('get_settings');

    // A language change draws the screen anew, so the radio is clicked and the result read back.
    await page.getByRole('radio', { name: 'Čeština' }).click();
    await visible(heading(page, 'Nastavení'));
    await visible(rail(page, 'Aplikace'));
    assert.equal(await page.getAttribute('html', 'lang'), 'cs');
    assert.equal((await stored()).language, 'cs');
    await page.getByRole('radio', { name: 'English' }).click();
    await visible(heading(page, 'Settings'));
    assert.equal(await page.getByRole('radio', { name: 'English' }).isChecked(), true);

    await page.getByRole('radio', { name: 'Dark' }).check();
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    assert.equal((await stored()).theme, 'dark');

    await page.getByRole('switch', { name: 'Install updates automatically' }).check();
    await until(async () => (await stored()).auto_update === true, 'auto_update');
    await page.getByRole('switch', { name: 'Keep running when the window is closed' }).uncheck();
    await until(async () => (await stored()).run_in_background === false, 'run_in_background');
    await page.getByRole('combobox', { name: 'Check for updates' }).selectOption({ label: 'every 12 h' });
    await until(async () => (await stored()).check_interval_hours === 12, 'the interval');

    const location = page.getByRole('textbox', { name: 'Install location' });
    const save = page.getByRole('button', { name: 'Save' });
    assert.equal(await save.isDisabled(), true);
    await location.fill('  /Volumes/Apps  ');
    await save.click();
    await until(async () => (await stored()).install_dir === '/Volumes/Apps', 'the trimmed location');
    await location.fill('Apps');
    await save.click();
    await visible(toast(page, 'invalid settings'));
    assert.equal((await stored()).install_dir, '/Volumes/Apps');

    const checks = calls(host, 'static_catalog').length;
    await page.getByText('Advanced').click();
    await page.getByRole('radio', { name: 'Beta' }).check();
    await until(async () => (await stored()).channel === 'beta', 'the channel');
    await until(() => calls(host, 'static_catalog').length > checks, 'a new check after the channel change');
  });

  it('shows the download cache and clears it', async () => {
    // What a broken-off download leaves in the installer's cache folder.
    const cache = (host) => join(host.home, 'data', 'KAVELO', 'cache');
    const part = (host) => join(cache(host), `${'ab'.repeat(32)}.part`);
    const { host, page } = await start({
      prepare: (h) => {
        mkdirSync(cache(h), { recursive: true });
        writeFileSync(part(h), Buffer.alloc(1_500_000));
      },
    });
    await button(page, 'Settings').click();
    await visible(page.getByText('2 MB', { exact: true }));
    await button(page, 'Delete').click();
    await visible(toast(page, 'Freed 2 MB'));
    await visible(page.getByText('nothing', { exact: true }));
    assert.equal(await button(page, 'Delete').isDisabled(), true);
    assert.equal(existsSync(part(host)), false);
  });

  it('runs the diagnostics report into a table in the order received', async () => {
    const { host, page } = await start();
    await button(page, 'Settings').click();
    await page.getByText('Advanced').click();
    await button(page, 'Run diagnostics').click();
    const table = page.getByRole('table', { name: 'Diagnostics' });
    await visible(table);
    const answered = calls(host, 'diagnostics')[0].reply.ok;
    const text = (v) => (typeof v === 'string' ? v : typeof v === 'object' && v !== null ? JSON.stringify(v) : String(v));
    const rows = await table.getByRole('row').allTextContents();
    assert.deepEqual(rows, Object.entries(answered).map(([k, v]) => `${k}${text(v)}`));
    const flags = Object.values(answered).filter((v) => typeof v === 'boolean');
    assert.equal(await table.locator('.light-bad').count(), flags.filter((v) => !v).length);
    assert.equal(await table.locator('.light-ok').count(), flags.filter((v) => v).length);
    // The test server answers the health check; a static host holds no session.
    for (const row of ['api_reachabletrue', 'keychain_sessionfalse', `install_dir${join(host.home, 'Applications')}`])
      assert.ok(rows.includes(row), `${row} in ${rows}`);
  });

  it('scrolls to About from the menu and opens the launcher’s release notes', async () => {
    const { page } = await start();
    await visible(heading(page, 'Apps'));
    await deliver(page, 'menu', 'about');
    await visible(page.getByRole('heading', { name: 'About KAVELO' }));
    await visible(page.getByText('Version 0.11.0'));
    await page.waitForFunction(() => {
      const r = document.querySelector('.about')?.getBoundingClientRect();
      return r && r.top >= 0 && r.top < window.innerHeight;
    });
    await button(page, 'What’s new in KAVELO').click();
    const dialog = page.getByRole('dialog', { name: 'KAVELO' });
    await visible(dialog.getByText('Demo origin.'));
  });
});

describe('support', () => {
  it('composes the e-mail and opens the links through the host', async () => {
    const opener = recordingOpener();
    const { host, page } = await start({
      env: opener.env,
      prepare: (h) => h.ok('install', { productId: 'studio', action: 'install' }),
    });
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await rail(page, 'Support').click();
    await visible(heading(page, 'Support'));
    await visible(page.getByRole('link', { name: 'podpora@kavelo.cz' }));
    await visible(page.getByText('Studio 2.4.1'));
    await button(page, 'Write an e-mail').click();
    await page.getByRole('link', { name: 'KAVELO website' }).click();
    await page.getByRole('link', { name: 'Licence terms' }).click();
    await page.getByRole('link', { name: 'Privacy' }).click();
    await until(() => calls(host, 'open_external').length === 4, 'four addresses');
    const urls = calls(host, 'open_external').map((c) => c.args.url);
    assert.equal(
      urls[0],
      'mailto:podpora@kavelo.cz?subject=KAVELO%3A%20question&body=' +
        encodeURIComponent('\n\n\n---\nKAVELO 0.11.0\nSystem: macOS · arm64\nApps: Studio 2.4.1'),
    );
    assert.deepEqual(urls.slice(1), [
      'https://kavelo.cz/podpora',
      'https://kavelo.cz/podpora/podminky.html',
      'https://kavelo.cz/podpora/soukromi.html',
    ]);
    await visible(page.getByText('kavelo.cz/podpora', { exact: true }));
    await button(page, 'Copy address').click();
    await visible(toast(page, 'Address copied.'));
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'podpora@kavelo.cz');
  });
});

describe('account and store in server mode', () => {
  it('changes the name and the password, with the forms’ own notices', async () => {
    const { accounts, host } = await serverMode(origin, { settings: { language: 'en' } });
    suite.keep(accounts, host);
    await signUp(host, 'eva@example.test', 'Eva Nováková');
    const ui = await suite.open(host);
    const page = ui.page;
    await visible(heading(page, 'Hello, Eva'));
    await rail(page, 'Account').click();
    await visible(page.getByText('eva@example.test').nth(1));
    const name = page.getByLabel('Name', { exact: true });
    await name.fill('Marie Nováková');
    await button(page, 'Save').click();
    await visible(page.getByRole('status').filter({ hasText: 'Saved' }));
    await rail(page, 'Home').click();
    await visible(heading(page, 'Hello, Marie'));

    await rail(page, 'Account').click();
    const current = page.getByLabel('Current password', { exact: true });
    const fresh = page.getByLabel('New password', { exact: true });
    await current.fill(goodPassword);
    await fresh.fill('123456789');
    await page.keyboard.press('Enter');
    await visible(page.getByRole('alert').filter({ hasText: 'At least 10 characters.' }));
    assert.equal(calls(host, 'api').filter((c) => c.args.path === '/v1/me/password').length, 0);
    await current.fill('not my password');
    await fresh.fill('a much longer one');
    await button(page, 'Change password').click();
    await visible(page.getByRole('alert').filter({ hasText: 'The current password is wrong.' }));
    assert.equal(await fresh.inputValue(), 'a much longer one');
    await current.fill(goodPassword);
    await button(page, 'Change password').click();
    await visible(page.getByRole('status').filter({ hasText: 'Password changed. Other devices were signed out.' }));
    assert.equal(await current.inputValue(), '');
    assert.equal(await fresh.inputValue(), '');
  });

  it('presents each product in the store', async () => {
    const { accounts, host } = await serverMode(origin, { settings: { language: 'en' } });
    suite.keep(accounts, host);
    await signUp(host, 'eva@example.test', 'Eva');
    const ui = await suite.open(host);
    const page = ui.page;
    await rail(page, 'Store').click();
    await visible(heading(page, 'Store'));
    const panel = page.getByRole('region', { name: 'Studio' });
    await visible(panel.getByText('Native on Apple silicon'));
    // The demo's processors are "arm64" and "universal"; every processor but arm64 reads x64.
    await visible(panel.getByText('Apple Silicon / ARM, x64'));
    await visible(panel.getByText('2.4.1 · 1.5 GB'));
    assert.equal(await panel.locator('img.store-image').count(), 0);
    await page.locator('.store-list').getByRole('button', { name: 'Notes' }).click();
    await visible(page.getByRole('region', { name: 'Notes' }));
  });

  it('stacks the store list above the product below a 1080-pixel window', async () => {
    const { accounts, host } = await serverMode(origin, { settings: { language: 'en' } });
    suite.keep(accounts, host);
    await signUp(host, 'eva@example.test', 'Eva');
    const columns = async (width) => {
      const { page } = await suite.open(host, { viewport: { width, height: 800 } });
      await rail(page, 'Store').click();
      const panel = page.getByRole('region', { name: 'Studio' });
      await visible(panel);
      const list = await page.locator('.store-list').boundingBox();
      const chosen = await panel.boundingBox();
      return chosen.y >= list.y + list.height ? 1 : 2;
    };
    assert.equal(await columns(1280), 2);
    assert.equal(await columns(1000), 1);
  });
});

describe('look of every screen', () => {
  for (const theme of ['light', 'dark'])
    for (const language of ['en', 'cs']) {
      it(`${theme}, ${language}: no serious accessibility problems, with screenshots`, async () => {
        const home = await homeWithOlder(['studio', 'notes']);
        const { accounts, host } = await serverMode(origin, { settings: { language, theme }, home });
        suite.keep(accounts, host);
        await signUp(host, 'eva@example.test', 'Eva Nováková');
        const ui = await suite.open(host);
        const page = ui.page;
        const cs = language === 'cs';
        await visible(heading(page, cs ? 'Dobrý den, Eva' : 'Hello, Eva'));
        const screens = [
          ['store', cs ? 'Obchod' : 'Store'],
          ['news', cs ? 'Novinky' : 'News'],
          ['updates', cs ? 'Aktualizace' : 'Updates'],
          ['account', cs ? 'Účet' : 'Account'],
          ['support', cs ? 'Podpora' : 'Support'],
        ];
        for (const [id, label] of screens) {
          await page.getByRole('navigation').getByRole('button', { name: label }).first().click();
          await visible(heading(page, label));
          if (id === 'updates') await visible(page.getByRole('article'));
          assert.deepEqual(await axeViolations(page), [], `${id} (${theme}, ${language})`);
          await screenshot(page, `${id}-${theme}-${language}`);
        }
        await button(page, cs ? 'Nastavení' : 'Settings').click();
        await page.getByText(cs ? 'Pokročilé' : 'Advanced').click();
        await button(page, cs ? 'Spustit diagnostiku' : 'Run diagnostics').click();
        await visible(page.getByRole('table'));
        assert.deepEqual(await axeViolations(page), [], `settings (${theme}, ${language})`);
        await screenshot(page, `settings-${theme}-${language}`);
        await button(page, cs ? 'Co je nového v KAVELO' : 'What’s new in KAVELO').click();
        await visible(page.getByRole('dialog'));
        assert.deepEqual(await axeViolations(page), [], `about (${theme}, ${language})`);
        await screenshot(page, `about-${theme}-${language}`);
        await page.keyboard.press('Escape');
        // The account server names no versions, and the versions dialog says so.
        await rail(page, cs ? 'Moje produkty' : 'My products').click();
        await button(page, 'Studio').click();
        await button(page, cs ? 'Podrobnosti' : 'Details').click();
        await page.getByRole('menuitem', { name: cs ? 'Další verze…' : 'Other versions…' }).click();
        const versions = page.getByRole('dialog', { name: cs ? 'Verze aplikace Studio' : 'Versions of Studio' });
        await visible(versions.getByRole('alert').filter({ hasText: 'This catalog does not offer a choice of versions.' }));
        assert.deepEqual(await axeViolations(page), [], `versions (${theme}, ${language})`);
        await screenshot(page, `versions-server-${theme}-${language}`);
      });
    }
});
