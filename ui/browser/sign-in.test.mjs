// The sign-in screens in server mode, against a real kavelo-headless and the test server's
// accounts.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { axeViolations, browserSuite, makeDemoOrigin, screenshot } from './rig.mjs';
import { goodPassword, recordingOpener, serverMode, signUp } from './accounts.mjs';

const suite = browserSuite();
let origin;

before(() => {
  origin = makeDemoOrigin();
});

async function start(options = {}) {
  const { accounts, host } = await serverMode(origin, options);
  suite.keep(accounts, host);
  const ui = await suite.open(host, { colorScheme: options.colorScheme });
  return { accounts, host, ui, page: ui.page };
}

const heading = (page, name) => page.getByRole('heading', { level: 1, name, exact: true });
const button = (page, name) => page.getByRole('button', { name, exact: true });
const field = (page, name) => page.getByLabel(name, { exact: true });
const count = (host, cmd) => host.calls.filter((c) => c.cmd === cmd).length;

async function visible(locator) {
  await locator.first().waitFor({ state: 'visible', timeout: 20_000 });
}

async function noSeriousViolations(page, where) {
  assert.deepEqual(await axeViolations(page), [], `accessibility problems on ${where}`);
}

// Nothing the user typed as a password may reach the page's storage or its toasts.
async function passwordNowhere(page, password) {
  const kept = await page.evaluate(() =>
    JSON.stringify([{ ...localStorage }, { ...sessionStorage }, document.cookie]),
  );
  assert.ok(!kept.includes(password), 'a password is in the page storage');
  const toasts = await page.locator('.toast').allTextContents();
  assert.ok(!toasts.join(' ').includes(password), 'a password is in a toast');
}

describe('registering and signing in', () => {
  it('registers from the keyboard, refusing a short password first, and signs out again', async () => {
    const { host, page } = await start({ settings: { language: 'en' } });
    await visible(heading(page, 'Sign in to KAVELO'));
    // The e-mail field has the focus; the mode links come after the form.
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('type')), 'email');
    await button(page, 'I don’t have an account').click();
    await visible(heading(page, 'New KAVELO account'));
    await visible(page.getByText('At least 10 characters.').first());

    await field(page, 'Name').focus();
    await page.keyboard.type('Eva Nováková');
    await page.keyboard.press('Tab');
    await page.keyboard.type('eva@example.test');
    await page.keyboard.press('Tab');
    await page.keyboard.type('123456789');
    await page.keyboard.press('Enter');
    const alert = page.getByRole('alert').filter({ hasText: 'At least 10 characters.' });
    await visible(alert);
    assert.equal(await field(page, 'Password').getAttribute('aria-invalid'), 'true');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('type')), 'password');
    assert.equal(count(host, 'register'), 1, 'only the keyring warm-up registered');

    await page.keyboard.type('0');
    await page.keyboard.press('Enter');
    await visible(heading(page, 'Hello, Eva'));
    await visible(page.getByText('eva@example.test'));
    await passwordNowhere(page, '1234567890');

    await page.getByRole('navigation').getByRole('button', { name: 'Account' }).click();
    await visible(heading(page, 'Account'));
    await button(page, 'Sign out').click();
    await visible(heading(page, 'Sign in to KAVELO'));
    assert.equal(await page.evaluate(() => localStorage.getItem('kavelo.catalog')), null);
    assert.equal((await host.ok('session')).signed_in, false);
  });

  it('shows the server’s answer to a wrong password as text, keeps the fields and sends once per click', async () => {
    const { host, page, accounts } = await start({ settings: { language: 'en' } });
    await signUp(host, 'jan@example.test', 'Jan <b>Novák</b>');
    await host.ok('logout');
    await accounts.script([
      { method: 'GET', path: '/v1/catalog', status: 200, json: { products: [] } },
      { method: 'POST', path: '/v1/auth/login', times: 1, delay_ms: 300 },
    ]);
    await visible(heading(page, 'Sign in to KAVELO'));
    await field(page, 'E-mail').fill('jan@example.test');
    await field(page, 'Password').fill('wrong password');
    const before = count(host, 'login');
    await button(page, 'Sign in').dblclick();
    await visible(page.getByRole('alert').filter({ hasText: 'Wrong e-mail or password.' }));
    assert.equal(count(host, 'login') - before, 1, 'a double click sends one request');
    assert.equal(await field(page, 'E-mail').inputValue(), 'jan@example.test');
    assert.equal(await field(page, 'Password').inputValue(), 'wrong password');
    await passwordNowhere(page, 'wrong password');

    await field(page, 'Password').fill(goodPassword);
    await button(page, 'Sign in').click();
    // The profile name is the server's text, shown as it stands.
    await visible(heading(page, 'Hello, Jan'));
    await page.getByRole('navigation').getByRole('button', { name: 'Account' }).click();
    assert.equal(await field(page, 'Name').inputValue(), 'Jan <b>Novák</b>');
    assert.equal(await page.locator('main b').count(), 0);
  });

  it('returns to the sign-in screen when a check meets an expired session', async () => {
    const { host, page, accounts } = await start({ settings: { language: 'en' } });
    await signUp(host, 'petr@example.test', 'Petr');
    // The reloaded page's start-up check must be over, or the expired session would meet it
    // instead of the check this test starts.
    const catalogAnswers = () =>
      host.calls.filter((c) => c.cmd === 'api' && c.args.path.startsWith('/v1/catalog') && 'reply' in c).length;
    const before = catalogAnswers();
    await page.reload();
    await visible(heading(page, 'Hello, Petr'));
    for (let i = 0; catalogAnswers() === before; i++) {
      assert.ok(i < 200, 'the start-up check is answered');
      await new Promise((r) => setTimeout(r, 50));
    }
    await accounts.script([
      { method: 'GET', path: '/v1/catalog', status: 401, json: { error: 'unauthenticated', message: 'Sign in again.' } },
    ]);
    await page.getByRole('navigation').getByRole('button', { name: 'Updates' }).click();
    await button(page, 'Check now').click();
    await visible(heading(page, 'Sign in to KAVELO'));
  });

  it('says an internet connection is needed when the server cannot be reached', async () => {
    const { page, accounts } = await start({ settings: { language: 'en' } });
    await visible(heading(page, 'Sign in to KAVELO'));
    await accounts.script([{ path: '/v1/auth/login', drop: true }, { path: '/v1/auth/password/forgot', drop: true }]);
    await field(page, 'E-mail').fill('eva@example.test');
    await field(page, 'Password').fill('x');
    await button(page, 'Sign in').click();
    const needed = 'Signing in and creating an account need an internet connection.';
    await visible(page.getByRole('alert').filter({ hasText: needed }));
    await button(page, 'Forgot password').click();
    assert.equal(await page.getByRole('alert').count(), 0, 'changing the mode clears the notice');
    await button(page, 'Send code').click();
    await visible(page.getByRole('alert').filter({ hasText: needed }));
    await visible(heading(page, 'Reset password'));
  });
});

describe('password reset', () => {
  it('sends a code, sets the new password with a code typed with spaces, and signs in with it', async () => {
    const { host, page } = await start({ settings: { language: 'en' } });
    await signUp(host, 'olga@example.test', 'Olga');
    await host.ok('logout');
    await visible(heading(page, 'Sign in to KAVELO'));
    await field(page, 'E-mail').fill('olga@example.test');
    await button(page, 'Forgot password').click();
    await visible(heading(page, 'Reset password'));
    await visible(page.getByText('We’ll send you a code to set a new password.'));
    assert.equal(await field(page, 'E-mail').inputValue(), 'olga@example.test');
    await button(page, 'Send code').click();

    await visible(field(page, 'Code from the e-mail'));
    assert.equal(await field(page, 'E-mail').count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement?.id), await field(page, 'Code from the e-mail').getAttribute('id'));
    await field(page, 'Code from the e-mail').fill('  reset-olga@example.test ');
    await field(page, 'New password').fill('short');
    await button(page, 'Set password').click();
    await visible(page.getByRole('alert').filter({ hasText: 'At least 10 characters.' }));
    await field(page, 'New password').fill('a brand new secret');
    await button(page, 'Set password').click();

    await visible(page.getByRole('status').filter({ hasText: 'Password changed. Sign in.' }));
    await visible(heading(page, 'Sign in to KAVELO'));
    const reset = host.calls.find((c) => c.cmd === 'reset_password');
    assert.equal(reset.args.token, 'reset-olga@example.test');
    assert.equal(await field(page, 'E-mail').inputValue(), 'olga@example.test');
    assert.equal(await field(page, 'Password').inputValue(), '');
    await field(page, 'Password').fill('a brand new secret');
    await button(page, 'Sign in').click();
    await visible(heading(page, 'Hello, Olga'));
  });
});

describe('Google sign-in', () => {
  // Plays the user's browser: reads the address the host opened and follows Google's redirect
  // back to the host's loopback listener with the given answer.
  async function answerInBrowser(opener, answer) {
    let url;
    for (let i = 0; i < 100 && !url; i++) {
      url = opener.opened().find((u) => u.includes('redirect_uri='));
      if (!url) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(url, 'the host opened the sign-in page');
    const q = new URL(url).searchParams;
    const back = new URL(q.get('redirect_uri'));
    for (const [k, v] of Object.entries(answer)) back.searchParams.set(k, v);
    back.searchParams.set('state', q.get('state'));
    const context = await suite.browser.newContext();
    const tab = await context.newPage();
    await tab.goto(back.href);
    await context.close();
  }

  it('waits for the browser, then signs in; a cancelled attempt leaves no notice', async () => {
    const opener = recordingOpener();
    const { page } = await start({ settings: { language: 'en' }, env: opener.env });
    await visible(heading(page, 'Sign in to KAVELO'));
    await visible(page.getByText('or', { exact: true }));
    const google = button(page, 'Continue with Google');

    await google.click();
    await visible(page.getByRole('status').filter({ hasText: 'Finish signing in in your browser…' }));
    assert.equal(await google.isDisabled(), true);
    await answerInBrowser(opener, { error: 'access_denied' });
    await page.waitForFunction(() => !document.querySelector('.notice'));
    assert.equal(await google.isDisabled(), false);

    await google.click();
    await answerInBrowser({ opened: () => opener.opened().slice(1) }, { code: 'good-code' });
    await visible(heading(page, 'Hello, Google'));
  });
});

describe('look of the sign-in screens', () => {
  for (const theme of ['light', 'dark'])
    for (const language of ['en', 'cs']) {
      it(`${theme}, ${language}: every mode passes the accessibility check`, async () => {
        const { page } = await start({ settings: { language, theme } });
        const en = language === 'en';
        await visible(heading(page, en ? 'Sign in to KAVELO' : 'Přihlášení do KAVELO'));
        await visible(button(page, en ? 'Continue with Google' : 'Pokračovat přes Google'));
        await noSeriousViolations(page, `sign-in (${theme})`);
        await screenshot(page, `sign-in-${theme}-${language}`);
        await button(page, en ? 'I don’t have an account' : 'Nemám účet').click();
        await button(page, en ? 'Create account' : 'Vytvořit účet').click();
        await visible(page.getByRole('alert'));
        await noSeriousViolations(page, `register with errors (${theme})`);
        await screenshot(page, `register-${theme}-${language}`);
        await button(page, en ? 'I have an account' : 'Už mám účet').click();
        await button(page, en ? 'Forgot password' : 'Zapomenuté heslo').click();
        await noSeriousViolations(page, `forgot (${theme})`);
        await screenshot(page, `forgot-${theme}-${language}`);
      });
    }
});
