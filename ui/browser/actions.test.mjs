// Product actions through the interface against a real kavelo-headless: install with progress,
// launch, the running-app dialog, uninstall and a deep link to an update. Bundles are placed in
// a temporary install directory and started as real processes.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import {
  axeViolations,
  browserSuite,
  changeSettings,
  deliver,
  makeDemoOrigin,
  screenshot,
  startHost,
  startTestServer,
} from './rig.mjs';

const suite = browserSuite();
let origin;

before(() => {
  origin = makeDemoOrigin();
});

async function start(settings = {}) {
  const server = await startTestServer(origin);
  suite.keep(server);
  const host = startHost({ catalog: server.url, api: server.url });
  suite.keep(host);
  // A product app a test launched must not outlive it.
  suite.keep({ stop: () => host.call('quit_product', { productId: 'studio' }).catch(() => {}) });
  const installDir = join(host.home, 'Applications');
  await changeSettings(host, { language: 'en', install_dir: installDir, ...settings });
  const ui = await suite.open(host);
  const page = ui.page;
  await page.getByRole('button', { name: 'Studio', exact: true }).waitFor();
  return { server, host, ui, page, installDir, studio: page.getByRole('article', { name: 'Studio' }) };
}

const toast = (page, text) => page.getByRole('status').getByText(text, { exact: true });
const slow = 60_000; // a placement copies and verifies real files

async function accessible(page, where) {
  assert.deepEqual(await axeViolations(page), [], `accessibility problems on ${where}`);
  await screenshot(page, where);
}

async function waitInstalled({ page, studio }) {
  await toast(page, 'Studio 2.4.1 is installed.').waitFor({ timeout: slow });
  await studio.getByText('Installed · 2.4.1').waitFor();
}

async function installStudio(ctx) {
  await ctx.studio.getByRole('button', { name: 'Install · 1 MB' }).click();
  await waitInstalled(ctx);
}

describe('product actions', () => {
  it('installs with progress, then launches', async () => {
    const ctx = await start();
    const { server, host, page, studio, installDir } = ctx;
    // Hold the package back for a moment so the progress is on screen.
    await server.script([{ path: '/packages/studio-2.4.1.dmg', delay_ms: 1500, times: 1 }]);
    await studio.getByRole('button', { name: 'Install · 1 MB' }).click();
    await studio.getByRole('progressbar', { name: 'Studio' }).waitFor();
    await waitInstalled(ctx).catch(async () => {
      throw new Error(`not installed; events: ${JSON.stringify(host.events.slice(-3))}`);
    });
    const phases = host.events.filter((e) => e.event === 'install-progress').map((e) => e.payload.phase);
    for (const p of ['resolving', 'downloading', 'verifying', 'installing', 'done'])
      assert.ok(phases.includes(p), `phase ${p} in ${phases}`);
    assert.ok(existsSync(join(installDir, 'Studio.app')));
    assert.equal(await studio.getByRole('progressbar').count(), 0);
    await page.getByText('1 of 3').waitFor();

    await studio.getByRole('button', { name: 'Launch' }).click();
    for (let i = 0; i < 50; i++) {
      const map = await host.ok('installed');
      if (map.studio?.last_launched_at) break;
      await page.waitForTimeout(100);
    }
    assert.ok((await host.ok('installed')).studio.last_launched_at > 0);
    await page.getByRole('button', { name: 'Studio', exact: true }).click();
    await page.getByRole('definition').getByText(installDir, { exact: false }).first().waitFor();
  });

  it('offers to quit a running app and continues the action', async () => {
    const ctx = await start();
    const { host, page, studio } = ctx;
    await installStudio(ctx);
    await studio.getByRole('button', { name: 'Launch' }).click();
    await page.waitForTimeout(500);

    const repair = async () => {
      await studio.getByRole('button', { name: 'Details' }).click();
      await page.getByRole('menuitem', { name: 'Repair installation' }).click();
      const dialog = page.getByRole('dialog', { name: 'Studio is running' });
      await dialog.waitFor({ timeout: slow });
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Cancel');
      await accessible(page, 'running-dialog-light');
      return dialog;
    };

    let dialog = await repair();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(host.calls.filter((c) => c.cmd === 'quit_product').length, 0);

    dialog = await repair();
    // The first install's toast may still be up, so the repair's own answer is waited for.
    const repairs = () => host.calls.filter((c) => c.cmd === 'install' && c.args.action === 'repair');
    await dialog.getByRole('button', { name: 'Quit and continue' }).click();
    // The cancelled attempt, the one that met the running app, and the one after quitting it.
    for (let i = 0; !(repairs().length === 3 && 'reply' in repairs()[2]); i++) {
      assert.ok(i < slow / 50, `the repair after quitting is answered (${repairs().length} so far)`);
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.equal(repairs()[2].reply.ok, '2.4.1');
    await toast(page, 'Studio 2.4.1 is installed.').nth(0).waitFor({ timeout: slow });
    assert.deepEqual(
      host.calls.filter((c) => c.cmd === 'quit_product').map((c) => c.args),
      [{ productId: 'studio' }],
    );
  });

  it('uninstalls through its dialog, asking for the confirm word to delete data', async () => {
    const ctx = await start();
    const { host, page, studio, installDir } = ctx;
    await installStudio(ctx);
    await studio.getByRole('button', { name: 'Details' }).click();
    await page.getByRole('menuitem', { name: 'Uninstall' }).click();
    const dialog = page.getByRole('dialog', { name: 'Uninstall Studio?' });
    await dialog.waitFor();
    await dialog.getByRole('checkbox', { name: 'Also delete the product’s data, settings and projects' }).check();
    const field = dialog.getByRole('textbox', { name: 'Deleted data cannot be recovered. Type DELETE to confirm.' });
    assert.equal(await page.evaluate(() => document.activeElement?.tagName), 'INPUT');
    const confirm = dialog.getByRole('button', { name: 'Uninstall' });
    await accessible(page, 'uninstall-dialog-light');
    await field.fill('delete');
    assert.equal(await confirm.isDisabled(), true);
    await field.fill('DELETE');
    await confirm.click();
    await toast(page, 'Studio: uninstall ✓').waitFor({ timeout: slow });
    await studio.getByRole('button', { name: 'Install · 1 MB' }).waitFor();
    assert.deepEqual(
      host.calls.filter((c) => c.cmd === 'uninstall').map((c) => c.args),
      [{ productId: 'studio', deleteData: true }],
    );
    assert.equal(existsSync(join(installDir, 'Studio.app')), false);
  });

  it('follows a deep link to an update and installs it', async () => {
    const ctx = await start();
    const { host, page, studio } = ctx;
    await installStudio(ctx);
    await changeSettings(host, { channel: 'beta' });
    await deliver(page, 'deeplink', { action: 'update', id: 'studio' });
    await page.getByRole('heading', { level: 1, name: 'Updates' }).waitFor();
    const entry = page.getByRole('navigation').getByRole('button', { name: 'Updates 1' });
    await entry.waitFor();
    assert.equal(await entry.getAttribute('aria-current'), 'page');

    await page.getByRole('navigation').getByRole('button', { name: 'Apps' }).click();
    await studio.getByText('Version 2.5.0-beta.2 is available').waitFor();
    await studio.getByText('New features').waitFor();
    for (const theme of ['dark', 'light']) {
      await changeSettings(host, { theme });
      await page.reload();
      await studio.getByText('New features').waitFor();
      await accessible(page, `products-update-${theme}`);
    }
    await studio.getByRole('button', { name: 'Update · 1 MB' }).click();
    await toast(page, 'Studio 2.5.0-beta.2 is installed.').waitFor({ timeout: slow });
    await studio.getByText('Installed · 2.5.0-beta.2').waitFor();
    assert.equal(await page.getByRole('navigation').getByRole('button', { name: 'Updates', exact: true }).count(), 1);
  });
});
