// Server mode for the browser tests: an account server of our own, a host that keeps its token in
// a private keyring, and the catalog that account server answers.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, startTestServer, tempDir } from './rig.mjs';

export const goodPassword = 'long enough pw';

// The demo origin's products as the account server lists them: each with its stable release.
export function serverCatalog(origin, change = (p) => p) {
  const catalog = JSON.parse(readFileSync(join(origin, 'catalog.json'), 'utf8'));
  return {
    products: catalog.products.map(({ releases, ...p }) => {
      const r = releases.find((x) => x.channel === 'stable') ?? releases[0];
      return change({
        ...p,
        release: { version: r.version, channel: r.channel, published_at: '2026-11-20', size_bytes: 1_500_000_000, changelog: 'Better.' },
      });
    }),
    support: { email: 'help@kavelo.test', web: 'https://kavelo.test' },
  };
}

// A program directory whose "xdg-open" writes each address it is asked to open into a file, in
// place of the desktop's browser or mail program.
export function recordingOpener() {
  const dir = tempDir('opener');
  const log = join(dir, 'opened.txt');
  writeFileSync(log, '');
  mkdirSync(join(dir, 'bin'));
  const script = join(dir, 'bin', 'xdg-open');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  return {
    env: { PATH: `${join(dir, 'bin')}:${process.env.PATH}` },
    opened: () => readFileSync(log, 'utf8').split('\n').filter(Boolean),
  };
}

// The private keyring may still be creating its login collection when the host starts; a
// throw-away account is signed up until the token can be kept, then signed out again, so the
// tests' own sign-ins meet a ready keyring.
export async function warmKeyring(host) {
  const email = `warm-${Math.random().toString(36).slice(2)}@example.test`;
  let reply = await host.call('register', { email, name: 'Warm', password: goodPassword });
  // A loaded machine can take a while to start the keyring: up to about 30 s.
  for (let i = 0; i < 120 && !('ok' in reply) && /keychain/.test(JSON.stringify(reply.err)); i++) {
    await new Promise((r) => setTimeout(r, 250));
    reply = await host.call('login', { email, password: goodPassword });
  }
  assert.ok('ok' in reply, `the keyring did not get ready: ${JSON.stringify(reply.err)}`);
  await host.ok('logout');
}

export async function signUp(host, email, name, password = goodPassword) {
  await host.ok('register', { email, name, password });
}

// An account server with the demo catalog and a signed-out host on it.
// `home` is one an earlier host left.
export async function serverMode(origin, { env = {}, settings = {}, home } = {}) {
  const accounts = await startTestServer();
  await accounts.script([{ method: 'GET', path: '/v1/catalog', status: 200, json: serverCatalog(origin) }]);
  const host = startHost({ catalog: '', api: accounts.url, keyring: true, env, home });
  await warmKeyring(host);
  if (Object.keys(settings).length > 0) {
    const s = await host.ok('get_settings');
    await host.ok('set_settings', { settings: { ...s, ...settings } });
  }
  return { accounts, host };
}
