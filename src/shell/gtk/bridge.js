// The page's one way to the launcher: installed into the launcher's own top-level page before
// any of its scripts run. Calls carry this page's token, which frames and other pages never
// see; replies and events arrive as data, never as script.
(() => {
  'use strict';
  const token = '@TOKEN@';
  const channel = window.webkit.messageHandlers.kavelo;
  const handlers = [];
  // Events that arrive before the interface listens are kept for its first listener.
  let pending = [];

  const transport = Object.freeze({
    invoke(cmd, args) {
      const message = { token, cmd: String(cmd), args: args === undefined ? {} : args };
      return channel
        .postMessage(message)
        .then((reply) => (reply.ok ? reply.value : Promise.reject(reply.value)));
    },
    listen(handler) {
      handlers.push(handler);
      // Handed over after the current task, so that every subscription the page makes
      // together with its first one is in place when the kept events arrive.
      setTimeout(() => {
        const queued = pending;
        pending = [];
        for (const [event, payload] of queued) deliver(event, payload);
      }, 0);
    },
  });

  function deliver(event, payload) {
    if (handlers.length === 0) {
      pending.push([event, payload]);
      return;
    }
    for (const handler of handlers.slice()) {
      try {
        handler(event, payload);
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, 'kaveloTransport', { value: transport, enumerable: true });
  Object.defineProperty(window, '__kaveloDeliver', { value: deliver });
})();
