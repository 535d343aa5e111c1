// Development server: Vite with hot reload, and window.kaveloTransport forwarded to a real
// kavelo-headless on the signed demo catalog (or on KAVELO_CATALOG / KAVELO_API when set).
// Commands travel as POST /__kavelo/invoke, events as a server-sent event stream.
//
// usage: npm run dev            then open http://127.0.0.1:5173/
//   KAVELO_BUILD_DIR or KAVELO_HEADLESS/KAVELO_TEST_SERVER/KAVELO_SIGN name the programs (see
//   browser/rig.mjs); KAVELO_DEV_HOME keeps the host's state between runs.
import { mkdirSync } from 'node:fs';
import { createServer } from 'vite';
import { makeDemoOrigin, startHost, startTestServer, uiDir } from '../browser/rig.mjs';

const stops = [];
let catalog = process.env.KAVELO_CATALOG;
let api = process.env.KAVELO_API;
if (catalog === undefined) {
  const server = await startTestServer(makeDemoOrigin());
  stops.push(server.stop);
  catalog = server.url;
  api ??= server.url;
}
const devHome = process.env.KAVELO_DEV_HOME;
if (devHome) mkdirSync(devHome, { recursive: true });
const host = startHost({
  catalog,
  api: api ?? '',
  env: devHome ? { HOME: devHome, XDG_DATA_HOME: `${devHome}/data`, XDG_CACHE_HOME: `${devHome}/cache`, XDG_CONFIG_HOME: `${devHome}/config` } : {},
});
stops.push(() => host.stop());

// Installed before the interface's own scripts, as the window shell does.
const transport = `
(() => {
  const listeners = [];
  new EventSource('/__kavelo/events').onmessage = (m) => {
    const { event, payload } = JSON.parse(m.data);
    for (const l of listeners) l(event, payload);
  };
  window.kaveloTransport = {
    invoke: (cmd, args) =>
      fetch('/__kavelo/invoke', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ cmd, args }),
      })
        .then((r) => r.json())
        .then((r) => ('ok' in r ? r.ok : Promise.reject(r.err))),
    listen: (handler) => void listeners.push(handler),
  };
})();`;

const bridgeToHost = {
  name: 'kavelo-dev-transport',
  transformIndexHtml: () => [{ tag: 'script', children: transport, injectTo: 'head-prepend' }],
  configureServer(server) {
    server.middlewares.use('/__kavelo/invoke', (req, res) => {
      // Only this page may drive the host: another site open in the same browser could post
      // here too. A JSON body forces a CORS preflight, and the origin must be our own.
      const own = `http://${req.headers.host}`;
      if (
        req.method !== 'POST' ||
        req.headers['content-type'] !== 'application/json' ||
        (req.headers.origin !== undefined && req.headers.origin !== own)
      ) {
        res.statusCode = 403;
        res.end();
        return;
      }
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', async () => {
        try {
          const { cmd, args } = JSON.parse(body);
          const reply = await host.call(String(cmd), args ?? {});
          res.setHeader('content-type', 'application/json');
          res.end(JSON.stringify(reply));
        } catch (e) {
          res.statusCode = 400;
          res.end(JSON.stringify({ err: { code: 'local', message: String(e) } }));
        }
      });
    });
    server.middlewares.use('/__kavelo/events', (req, res) => {
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      const off = host.onEvent((event, payload) =>
        res.write(`data: ${JSON.stringify({ event, payload })}\n\n`),
      );
      req.on('close', off);
    });
  },
};

const vite = await createServer({
  root: uiDir,
  plugins: [bridgeToHost],
  server: { host: '127.0.0.1', port: Number(process.env.PORT ?? 5173) },
});
await vite.listen();
vite.printUrls();
console.log(`catalog origin: ${catalog || '(server mode)'}`);

const stop = async () => {
  await vite.close();
  for (const s of stops.reverse()) await s();
  process.exit(0);
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
