// Versions through the interface against a real kavelo-headless, in English and in Czech: going
// back to the kept version and forward again, freeing the kept versions, installing an earlier
// release from "other versions", and holding a product that automatic updates then pass by.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  axeViolations,
  browserSuite,
  changeSettings,
  homeWithInstalled,
  makeDemoOrigin,
  olderOnly,
  screenshot,
  startHost,
  startTestServer,
} from './rig.mjs';

const suite = browserSuite();
let server, older;

before(async () => {
  // Studio 2.5.0-beta.2, 2.4.1 and 2.3.0; Notes 1.8.0 and 1.7.9.
  const origin = makeDemoOrigin(['--older']);
  server = await startTestServer(origin);
  older = await startTestServer(olderOnly(origin));
});

after(() => {
  server?.stop();
  older?.stop();
});

const texts = {
  en: {
    theme: 'light',
    installedAs: (v) => `Installed · ${v}`,
    available: (v) => `Version ${v} is available`,
    update: 'Update · 1 MB',
    details: 'Details',
    goBack: (v) => `Return to version ${v}`,
    wentBack: (v) => `Studio is back at version ${v}.`,
    installedOk: (name, v) => `${name} ${v} is installed.`,
    otherVersions: 'Other versions…',
    versionsOf: 'Versions of Studio',
    installV: (v) => `Install ${v}`,
    current: 'installed',
    keptVersion: 'Kept version',
    hold: 'Keep this version',
    held: 'Held',
    settings: 'Settings',
    autoUpdates: 'Install updates automatically',
    updates: 'Updates',
    checkNow: 'Check now',
    freeKept: 'Delete Kept versions',
    freeTitle: 'Delete the kept versions?',
    confirm: 'Delete',
    freed: 'Freed ',
  },
  cs: {
    theme: 'dark',
    installedAs: (v) => `Nainstalováno · ${v}`,
    available: (v) => `Je k dispozici verze ${v}`,
    update: 'Aktualizovat · 1 MB',
    details: 'Podrobnosti',
    goBack: (v) => `Vrátit se na verzi ${v}`,
    wentBack: (v) => `Studio je zpět ve verzi ${v}.`,
    installedOk: (name, v) => `${name} ${v} je nainstalovaný.`,
    otherVersions: 'Další verze…',
    versionsOf: 'Verze aplikace Studio',
    installV: (v) => `Instalovat ${v}`,
    current: 'nainstalováno',
    keptVersion: 'Uchovaná verze',
    hold: 'Ponechat tuto verzi',
    held: 'Ponecháno',
    settings: 'Nastavení',
    autoUpdates: 'Instalovat aktualizace automaticky',
    updates: 'Aktualizace',
    checkNow: 'Zkontrolovat',
    freeKept: 'Smazat Uchované verze',
    freeTitle: 'Smazat uchované verze?',
    confirm: 'Smazat',
    freed: 'Uvolněno ',
  },
};

const slow = 60_000; // a placement copies and verifies real files

// A static-mode host in the language's own theme, on a home an earlier host may have filled.
async function start(language, { home, settings = {} } = {}) {
  const host = startHost({ catalog: server.url, api: server.url, home });
  suite.keep(host);
  const installDir = join(host.home, 'Applications');
  await changeSettings(host, { language, theme: texts[language].theme, install_dir: installDir, ...settings });
  const { page } = await suite.open(host);
  await page.getByRole('button', { name: 'Studio', exact: true }).first().waitFor();
  return { host, page, installDir, studio: page.getByRole('article', { name: 'Studio' }) };
}

const toast = (page, text) => page.getByRole('status').getByText(text, { exact: true });
const installCalls = (host) => host.calls.filter((c) => ['install', 'install_version'].includes(c.cmd));
// The demo bundles greet with their own version.
const bundleVersion = (installDir) =>
  readFileSync(join(installDir, 'Studio.app/Contents/Resources/en.lproj/Localizable.strings'), 'utf8');

async function until(check, what) {
  for (let i = 0; i < 200; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}

async function accessible(page, where) {
  assert.deepEqual(await axeViolations(page), [], `accessibility problems on ${where}`);
  await screenshot(page, where);
}

async function chooseFromMenu(page, menuOf, item) {
  await menuOf.getByRole('button', { name: item.details }).click();
  await page.getByRole('menuitem', { name: item.name, exact: true }).click();
}

for (const language of ['en', 'cs']) {
  const T = texts[language];

  describe(`versions (${language})`, () => {
    it('goes back to the kept version and forward again, then frees the kept one', async () => {
      const { host, page, installDir, studio } = await start(language, {
        home: await homeWithInstalled(older, ['studio']),
      });
      await studio.getByRole('button', { name: T.update }).click();
      await toast(page, T.installedOk('Studio', '2.4.1')).waitFor({ timeout: slow });
      await studio.getByText(T.installedAs('2.4.1')).waitFor();

      await chooseFromMenu(page, studio, { details: T.details, name: T.goBack('2.3.0') });
      await toast(page, T.wentBack('2.3.0')).waitFor({ timeout: slow });
      await studio.getByText(T.available('2.4.1')).waitFor();
      assert.match(bundleVersion(installDir), /Studio 2\.3\.0/);
      let record = (await host.ok('installed')).studio;
      assert.deepEqual([record.version, record.kept?.version], ['2.3.0', '2.4.1']);
      assert.deepEqual(
        host.calls.filter((c) => c.cmd === 'rollback').map((c) => c.args),
        [{ productId: 'studio' }],
      );

      // The detail screen names the version kept, and going back undoes itself.
      await page.getByRole('button', { name: 'Studio', exact: true }).click();
      const kept = page.locator('.fact').filter({ hasText: T.keptVersion }).getByRole('definition');
      await kept.filter({ hasText: /^2\.4\.1$/ }).waitFor();
      await accessible(page, `detail-kept-${T.theme}-${language}`);
      await chooseFromMenu(page, page.locator('.detail-head'), { details: T.details, name: T.goBack('2.4.1') });
      await toast(page, T.wentBack('2.4.1')).waitFor({ timeout: slow });
      await kept.filter({ hasText: /^2\.3\.0$/ }).waitFor();
      assert.match(bundleVersion(installDir), /Studio 2\.4\.1/);

      // Freeing asks first, then drops the kept version and the menu's way back.
      await page.getByRole('button', { name: T.settings, exact: true }).click();
      const free = page.getByRole('button', { name: T.freeKept });
      await until(async () => !(await free.isDisabled()), 'the kept size');
      await free.click();
      const dialog = page.getByRole('dialog', { name: T.freeTitle });
      await dialog.waitFor();
      await accessible(page, `free-kept-${T.theme}-${language}`);
      await dialog.getByRole('button', { name: T.confirm, exact: true }).click();
      await page.getByRole('status').getByText(new RegExp(`^${T.freed}`)).waitFor();
      assert.deepEqual(await host.ok('kept_sizes'), {});
      record = (await host.ok('installed')).studio;
      assert.deepEqual([record.version, record.kept], ['2.4.1', undefined]);
      assert.match(bundleVersion(installDir), /Studio 2\.4\.1/);
    });

    it('installs an earlier release from the list of other versions', async () => {
      const { host, page, installDir, studio } = await start(language, {
        home: await homeWithInstalled(server, ['studio']),
      });
      await studio.getByText(T.installedAs('2.4.1')).waitFor();
      await chooseFromMenu(page, studio, { details: T.details, name: T.otherVersions });
      const dialog = page.getByRole('dialog', { name: T.versionsOf });
      const items = dialog.getByRole('listitem');
      await items.first().waitFor();
      assert.deepEqual(
        await items.locator('strong').allTextContents(),
        ['2.5.0-beta.2', '2.4.1', '2.3.0'],
      );
      assert.deepEqual(
        await dialog.getByRole('button').allTextContents(),
        [language === 'en' ? 'Close' : 'Zavřít', T.installV('2.5.0-beta.2'), T.installV('2.3.0')],
      );
      await items.nth(1).getByText(T.current, { exact: true }).waitFor();
      await accessible(page, `versions-${T.theme}-${language}`);

      await dialog.getByRole('button', { name: T.installV('2.3.0') }).click();
      await toast(page, T.installedOk('Studio', '2.3.0')).waitFor({ timeout: slow });
      await studio.getByText(T.available('2.4.1')).waitFor();
      assert.match(bundleVersion(installDir), /Studio 2\.3\.0/);
      assert.deepEqual(installCalls(host).map((c) => c.args), [{ productId: 'studio', version: '2.3.0' }]);
      // The version it replaced is kept, so the way back is offered at once.
      await studio.getByRole('button', { name: T.details }).click();
      await page.getByRole('menuitem', { name: T.goBack('2.4.1') }).waitFor();
    });

    it('holds a product: automatic updates pass it by, its own update button still works', async () => {
      const { host, page } = await start(language, {
        home: await homeWithInstalled(older, ['studio', 'notes']),
      });
      await page.getByRole('button', { name: 'Studio', exact: true }).click();
      const hold = page.getByRole('switch', { name: T.hold });
      await hold.check();
      await until(async () => (await host.ok('installed')).studio.held === true, 'the hold stored');
      await page.locator('.detail-head').getByText(T.held, { exact: true }).waitFor();
      await accessible(page, `detail-held-${T.theme}-${language}`);

      await page.getByRole('button', { name: T.settings, exact: true }).click();
      await page.getByRole('switch', { name: T.autoUpdates }).check();
      await until(async () => (await host.ok('get_settings')).auto_update === true, 'automatic updates on');
      await page.getByRole('navigation').getByRole('button', { name: new RegExp(`^${T.updates}`) }).click();
      await page.getByRole('button', { name: T.checkNow }).click();
      await toast(page, T.installedOk('Notes', '1.8.0')).waitFor({ timeout: slow });
      const installed = await host.ok('installed');
      assert.deepEqual([installed.studio.version, installed.notes.version], ['2.3.0', '1.8.0']);
      assert.deepEqual(installCalls(host).map((c) => c.args), [{ productId: 'notes', action: 'update' }]);

      // The check still shows Studio's release, marked as held, and updating it by hand works.
      const card = page.getByRole('article', { name: 'Studio' });
      await card.getByText(T.held, { exact: true }).waitFor();
      await card.getByRole('button', { name: T.update }).click();
      await toast(page, T.installedOk('Studio', '2.4.1')).waitFor({ timeout: slow });
      assert.equal((await host.ok('installed')).studio.version, '2.4.1');
      assert.deepEqual(installCalls(host).map((c) => c.args.productId), ['notes', 'studio']);
    });
  });
}
