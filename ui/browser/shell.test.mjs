// The interface against a real kavelo-headless and the signed demo catalog: what works without
// the installer commands.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  axeViolations,
  browserSuite,
  changeSettings,
  copyOrigin,
  deliver,
  makeDemoOrigin,
  resignCatalog,
  screenshot,
  startHost,
  startTestServer,
} from './rig.mjs';

const suite = browserSuite();
let origin, server;

before(async () => {
  origin = makeDemoOrigin();
  server = await startTestServer(origin);
});

after(async () => {
  server?.stop();
});

// A host on the demo origin with the given settings, and the interface open on it.
async function start({ settings = {}, catalogServer = server, colorScheme, viewport } = {}) {
  const host = startHost({ catalog: catalogServer.url, api: catalogServer.url });
  suite.keep(host);
  if (Object.keys(settings).length > 0) await changeSettings(host, settings);
  const ui = await suite.open(host, { colorScheme, viewport });
  return { host, ui, page: ui.page };
}

const heading = (page, name) => page.getByRole('heading', { level: 1, name, exact: true });
const button = (page, name, exact = true) => page.getByRole('button', { name, exact });

async function visible(locator) {
  // Generous: the machine running the tests may be busy with builds.
  await locator.first().waitFor({ state: 'visible', timeout: 20_000 });
}

async function noSeriousViolations(page, where) {
  assert.deepEqual(await axeViolations(page), [], `accessibility problems on ${where}`);
}

describe('products from the signed demo catalog', () => {
  it('lists every product with its status, size and the overview, in English', async () => {
    const { page } = await start({ settings: { language: 'en' } });
    await visible(heading(page, 'Apps'));
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    for (const name of ['Studio', 'Notes', 'Sketch']) await visible(button(page, name));
    await visible(page.getByText('Edit video the quick way'));
    // Placeholder packages of about 0.2 MB read as the smallest whole size. Sketch has only a
    // beta release, so the stable channel offers nothing to install.
    assert.equal(await page.getByRole('button', { name: 'Install · 1 MB' }).count(), 2);
    const sketch = page.getByRole('article', { name: 'Sketch' });
    await visible(sketch.getByText('Not available yet'));
    assert.equal(
      await sketch.getByText('Not available yet').getAttribute('title'),
      'No version is available for your system yet.',
    );
    assert.equal(await page.getByText('Not installed', { exact: true }).count(), 3);
    await visible(page.getByText('0 of 3'));
    await visible(page.getByText('Online', { exact: true }));
    const rail = page.getByRole('navigation');
    for (const entry of ['Apps', 'News', 'Updates', 'Support'])
      await visible(rail.getByRole('button', { name: entry, exact: true }));
    assert.equal(await rail.getByRole('button', { name: 'Home' }).count(), 0);
    assert.equal(
      await rail.getByRole('button', { name: 'Apps' }).getAttribute('aria-current'),
      'page',
    );
  });

  it('opens the release notes and the detail screen, and goes back', async () => {
    const { page } = await start({ settings: { language: 'en', channel: 'beta' } });
    await visible(button(page, 'Studio'));
    // Only Studio has a version history in the demo catalog.
    assert.equal(await button(page, 'What’s new').count(), 1);
    await button(page, 'What’s new').click();
    const dialog = page.getByRole('dialog', { name: 'Studio' });
    await visible(dialog);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Close');
    await visible(dialog.getByText('Faster export.'));
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    await button(page, 'Studio').click();
    await visible(heading(page, 'Studio'));
    await visible(page.getByRole('heading', { name: 'What it does' }));
    await visible(page.getByText('Native on Apple silicon'));
    // The beta channel offers the newer beta release as the latest version (it has no date).
    await visible(page.getByRole('definition').getByText('2.5.0-beta.2', { exact: true }));
    await visible(page.getByRole('definition').getByText('1 MB', { exact: true }));
    await visible(page.getByRole('heading', { name: 'Version history' }));
    const nav = page.getByRole('navigation');
    assert.equal(await nav.getByRole('button', { name: 'Apps' }).getAttribute('aria-current'), 'page');
    await button(page, '‹ All apps').click();
    await visible(heading(page, 'Apps'));
  });

  it('speaks Czech by default and English once the settings say so', async () => {
    const { host, ui, page } = await start();
    await visible(heading(page, 'Aplikace'));
    assert.equal(await page.getAttribute('html', 'lang'), 'cs');
    await visible(page.getByRole('button', { name: 'Instalovat · 1 MB' }).first());
    await visible(page.getByText('0 z 3'));
    await visible(page.getByRole('navigation').getByRole('button', { name: 'Aktualizace' }));
    assert.equal(await page.getByRole('button', { name: 'Nastavení' }).getAttribute('title'), 'Nastavení (⌘,)');

    await changeSettings(host, { language: 'en' });
    await page.reload();
    await visible(heading(page, 'Apps'));
    await visible(page.getByRole('button', { name: 'Settings' }));
    assert.deepEqual(ui.errors, []);
  });

  it('turns the rail to Offline when the origin cannot be reached, keeping the list', async () => {
    const own = await startTestServer(origin);
    suite.keep(own);
    const { page } = await start({ settings: { language: 'en' }, catalogServer: own });
    await visible(page.getByText('Online', { exact: true }));
    await visible(button(page, 'Check now'));
    await page.waitForFunction(() => !document.querySelector('.overview button[disabled]'));

    await own.script([
      { path: '/catalog.json', drop: true },
      { path: '/catalog.json.sig', drop: true },
    ]);
    await button(page, 'Check now').click();
    await visible(page.getByText('Offline', { exact: true }));
    assert.equal(await page.locator('.rail-foot .light-warn').count(), 1);
    for (const name of ['Studio', 'Notes', 'Sketch']) await visible(button(page, name));
    // Installing needs the network; no error toast for a check that merely found no network.
    for (const b of await page.getByRole('button', { name: 'Install · 1 MB' }).all())
      assert.equal(await b.isDisabled(), true);
    assert.equal(await page.locator('.toast').count(), 0);
  });

  it('follows menu and deep-link events to their screens', async () => {
    const { host, page } = await start({ settings: { language: 'en' } });
    await visible(heading(page, 'Apps'));
    const checks = () => host.calls.filter((c) => c.cmd === 'static_catalog').length;
    await page.waitForFunction(() => document.querySelector('.overview'));

    const before = checks();
    await deliver(page, 'menu', 'check');
    await visible(heading(page, 'Updates'));
    await page.waitForFunction(() => true);
    for (let i = 0; i < 50 && checks() === before; i++) await page.waitForTimeout(100);
    assert.ok(checks() > before, 'the check menu item runs an update check');

    await deliver(page, 'menu', 'settings');
    await visible(heading(page, 'Settings'));
    await deliver(page, 'menu', 'check');
    await visible(heading(page, 'Updates'));

    await deliver(page, 'deeplink', { action: 'app', id: 'notes' });
    await visible(heading(page, 'Notes'));
    await deliver(page, 'deeplink', { action: 'app', id: 'no-such-product' });
    await visible(heading(page, 'Apps'));
    await deliver(page, 'menu', 'unknown-item');
    await visible(heading(page, 'Apps'));
  });
});

describe('look', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: products and detail screens pass the accessibility check`, async () => {
      const { page } = await start({ settings: { language: 'en', theme } });
      await visible(heading(page, 'Apps'));
      await page.waitForFunction(() => document.querySelector('.overview'));
      assert.equal(await page.getAttribute('html', 'data-theme'), theme);
      await noSeriousViolations(page, `products (${theme})`);
      await screenshot(page, `products-${theme}`);

      await button(page, 'What’s new').click();
      await visible(page.getByRole('dialog'));
      await noSeriousViolations(page, `release notes (${theme})`);
      await screenshot(page, `release-notes-${theme}`);
      await page.keyboard.press('Escape');

      await button(page, 'Studio').click();
      await visible(heading(page, 'Studio'));
      await noSeriousViolations(page, `detail (${theme})`);
      await screenshot(page, `app-${theme}`);
    });
  }

  it('follows the system appearance while the theme is "system"', async () => {
    const { page } = await start({ colorScheme: 'dark' });
    await visible(heading(page, 'Aplikace'));
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  });

  it('stacks the detail columns below a 1080-pixel window', async () => {
    const columns = async (width) => {
      const { page } = await start({ settings: { language: 'en' }, viewport: { width, height: 800 } });
      await visible(button(page, 'Studio'));
      await button(page, 'Studio').click();
      await visible(heading(page, 'Studio'));
      const about = await page.getByRole('heading', { name: 'About the app' }).boundingBox();
      const facts = await page.locator('dl.facts').boundingBox();
      return facts.y > about.y + about.height ? 1 : 2;
    };
    assert.equal(await columns(1280), 2);
    assert.equal(await columns(1000), 1);
  });
});

describe('keyboard', () => {
  it('reaches every control in order and works the dialogs without a mouse', async () => {
    const { page } = await start({ settings: { language: 'en' } });
    await visible(heading(page, 'Apps'));
    await page.waitForFunction(() => document.querySelector('.overview'));
    const names = [];
    for (let i = 0; i < 30; i++) {
      await page.keyboard.press('Tab');
      names.push(
        await page.evaluate(
          () => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent ?? '',
        ),
      );
    }
    const order = ['Apps', 'News', 'Updates', 'Support', 'Settings', 'Check now', 'Studio', 'What’s new', 'Install · 1 MB', 'Notes'];
    let at = -1;
    for (const n of order) {
      const found = names.indexOf(n, at + 1);
      assert.ok(found > at, `${n} is reached after ${order[order.indexOf(n) - 1]}: ${names.join(' | ')}`);
      at = found;
    }

    // Open the detail screen of Studio from the keyboard.
    await page.getByRole('button', { name: 'Studio', exact: true }).focus();
    await page.keyboard.press('Enter');
    await visible(heading(page, 'Studio'));
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');

    await page.getByRole('navigation').getByRole('button', { name: 'Apps' }).focus();
    await page.keyboard.press('Enter');
    await visible(heading(page, 'Apps'));
    await button(page, 'What’s new').focus();
    await page.keyboard.press('Enter');
    await visible(page.getByRole('dialog'));
    await page.keyboard.press('Enter'); // the focused Close button
    await page.getByRole('dialog').waitFor({ state: 'detached' });
  });
});

describe('catalog texts from outside', () => {
  it('shows names and notes as text, and a monogram for an image the policy refuses', async () => {
    const hostile = copyOrigin(origin);
    resignCatalog(hostile, (c) => {
      const p = c.products[0];
      p.name = '<img src=x onerror="window.__pwned=1">';
      p.tagline = '<b>bold</b> & <script>window.__pwned=2</script>';
      p.icon_url = 'http://127.0.0.1:9/refused.png';
      p.history[0].notes = '<i>first</i>\nsecond line';
      c.products[1].name = 'KAVELO Notes';
    });
    const own = await startTestServer(hostile);
    suite.keep(own);
    const { ui, page } = await start({ settings: { language: 'en' }, catalogServer: own });
    await visible(button(page, '<img src=x onerror="window.__pwned=1">'));
    await visible(page.getByText('<b>bold</b> & <script>window.__pwned=2</script>'));
    await page.waitForFunction(() => document.querySelectorAll('.monogram').length === 3);
    const monograms = await page.locator('.monogram').allTextContents();
    assert.deepEqual(monograms, ['<I', 'NO', 'SK']);
    await page.getByRole('button', { name: 'What’s new' }).click();
    await visible(page.getByText('<i>first</i>'));
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('main img').count(), 0);
    assert.deepEqual(ui.errors, []);
  });
});

// Server mode: the home screen, with an account registered on the test server and a catalog
// that the account server answers.
describe('home screen', () => {
  // The private keyring may still be creating its login collection when the host starts; the
  // account then exists on the server while the token could not be kept, and signing in again
  // once the keyring is ready stores it.
  async function signUp(host, email, name) {
    const password = 'long enough pw';
    let reply = await host.call('register', { email, name, password });
    for (let i = 0; i < 20 && !('ok' in reply) && /keychain/.test(JSON.stringify(reply.err)); i++) {
      await new Promise((r) => setTimeout(r, 250));
      reply = await host.call('login', { email, password });
    }
    assert.ok('ok' in reply, `sign-up failed: ${JSON.stringify(reply.err)}`);
  }

  function serverCatalog() {
    const catalog = JSON.parse(readFileSync(join(origin, 'catalog.json'), 'utf8'));
    return {
      products: catalog.products.map(({ releases, ...p }) => {
        const r = releases.find((x) => x.channel === 'stable') ?? releases[0];
        return {
          ...p,
          release: { version: r.version, channel: r.channel, published_at: '2026-11-20', size_bytes: 1_500_000_000, changelog: 'Better.' },
        };
      }),
    };
  }

  for (const theme of ['light', 'dark']) {
    it(`${theme}: greets the user and lists the products compactly`, async () => {
      const accounts = await startTestServer();
      suite.keep(accounts);
      await accounts.script([{ method: 'GET', path: '/v1/catalog', status: 200, json: serverCatalog() }]);
      const host = startHost({ catalog: '', api: accounts.url, keyring: true });
      suite.keep(host);
      await signUp(host, 'eva@example.test', 'Eva Nováková');
      await changeSettings(host, { language: 'en', theme });
      const ui = await suite.open(host);
      const page = ui.page;
      await visible(heading(page, 'Hello, Eva'));
      await visible(page.getByText('Your products are ready to launch.'));
      await visible(page.getByText('eva@example.test'));
      for (const entry of ['Home', 'My products', 'Store', 'News', 'Updates', 'Account', 'Support'])
        await visible(page.getByRole('navigation').getByRole('button', { name: entry, exact: true }));
      await visible(page.getByRole('button', { name: 'Install · 1.5 GB' }));
      assert.ok(
        host.calls.some((c) => c.cmd === 'api' && c.args.path === '/v1/catalog?os=macos&arch=arm64&channel=stable'),
      );
      await page.getByRole('img', { name: 'Not installed' }).first().waitFor();
      await noSeriousViolations(page, `home (${theme})`);
      await screenshot(page, `home-${theme}`);

      await page.getByRole('navigation').getByRole('button', { name: 'My products' }).click();
      await visible(heading(page, 'My products'));
    });
  }
});
