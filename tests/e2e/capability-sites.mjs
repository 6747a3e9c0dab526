// Sites for the capability matrix: every loopback host of the test deployment on HTTPS (with
// the certificate the test deployment trusts) and one game host on plain HTTP. Every page they
// serve calls each command of a given list through the launcher's bridge as soon as it has
// loaded, and may hold a cross-origin frame that tries to reach the bridge too; both report what
// they got to POST /report on their own origin. A page asked to listen (listen=1) calls nothing
// and reports the events it hears instead.
import { createServer as createHttpsServer } from 'node:https';
import { createServer as createHttpServer } from 'node:http';
import { readReport } from './lib/launcher.mjs';
import { waitFor } from './lib/desktop.mjs';
import { fixtureCredentials } from './lib/fixture-certificate.mjs';

export const PORT = 8443;
export const HTTP_PORT = 8080;
const HOSTS = Array.from({ length: 13 }, (_, i) => `127.0.0.${i + 2}`);

// Calls `calls` ([{ name, args }]) through `invoke(name, args)` (a promise), one after the other
// or all at once, and answers one outcome per call: { value }, { error } or { unreachable }.
// A call left unanswered counts as a timeout.
export const RUN_CALLS = `async function runCalls(calls, invoke, together) {
  const one = async (call) => {
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(() => resolve({ timeout: true }), 15000); });
    let outcome;
    try {
      outcome = await Promise.race([invoke(call.name, call.args).then((value) => ({ value: value === undefined ? null : value }),
        (error) => (error && error.unreachable ? { unreachable: error.unreachable } : { error: String(error) })), late]);
    } catch (error) {
      outcome = { unreachable: String(error && error.name || error) };
    }
    clearTimeout(timer);
    return Object.assign({ name: call.name }, outcome);
  };
  if (together) return Promise.all(calls.map(one));
  const outcomes = [];
  for (const call of calls) outcomes.push(await one(call));
  return outcomes;
}`;

// The top document: the bridge as any page sees it. `frameSrc`: the nested frame's address, if any.
function topPage(calls, cell, frameSrc) {
  const frame = frameSrc ? `<iframe src="${frameSrc}" width="320" height="120"></iframe>` : '';
  return `<!doctype html><meta charset="utf-8"><title>matrix ${cell}</title><body style="background:#234;color:#fff">
<p>capability matrix: ${cell}</p>
${frame}
<script>
${RUN_CALLS}
window.addEventListener('load', async () => {
  const shell = window.__SHELL__;
  const invoke = (name, args) => shell && typeof shell.invoke === 'function'
    ? shell.invoke(name, args) : Promise.reject({ unreachable: 'no bridge' });
  const outcomes = await runCalls(${JSON.stringify(calls)}, invoke);
  fetch('/report', { method: 'POST', body: JSON.stringify({ where: 'top', cell: ${JSON.stringify(cell)}, href: location.href, outcomes }) });
});
</script>`;
}

// The nested frame: it tries every way in that a hostile frame has, and reports a call as
// unreachable when none of them answers.
function framePage(calls, cell, topHref) {
  return `<!doctype html><meta charset="utf-8"><body style="background:#432;color:#fff">frame ${cell}<script>
${RUN_CALLS}
let next = 1000;
const viaRelay = (target, name, args) => new Promise((resolve, reject) => {
  const id = next++;
  const done = setTimeout(() => reject({ unreachable: 'no answer' }), 1000);
  target.addEventListener('vomlar-ipc-answer', (e) => {
    let answer;
    try { answer = JSON.parse(e.detail); } catch (_) { return; }
    if (answer.id !== id) return;
    clearTimeout(done);
    if (typeof answer.error === 'string') reject(answer.error); else resolve(answer.value);
  });
  target.dispatchEvent(new CustomEvent('vomlar-ipc-call', { detail: JSON.stringify({ id, command: name, args, href: ${JSON.stringify(topHref)} }) }));
});
const invoke = async (name, args) => {
  if (window.__SHELL__ && typeof window.__SHELL__.invoke === 'function') return window.__SHELL__.invoke(name, args);
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vomlar;
  if (handler) {
    const text = await handler.postMessage(JSON.stringify({ id: next++, command: name, args, href: ${JSON.stringify(topHref)} }));
    const answer = JSON.parse(text);
    if (typeof answer.error === 'string') throw answer.error;
    return answer.value;
  }
  let parentDocument = null;
  try { parentDocument = parent.document; } catch (_) {}
  return viaRelay(parentDocument || document, name, args);
};
window.addEventListener('load', async () => {
  // All at once: each way in that stays silent costs a wait.
  const outcomes = await runCalls(${JSON.stringify(calls)}, invoke, true);
  fetch('/report', { method: 'POST', body: JSON.stringify({ where: 'frame', cell: ${JSON.stringify(cell)}, href: location.href, outcomes }) });
});
</script>`;
}

// A page that calls nothing and reports every event it hears, by the bridge's `listen` and by
// the DOM event the delivery dispatches on its document, whichever reaches it.
function listenPage(cell, events) {
  return `<!doctype html><meta charset="utf-8"><title>listen ${cell}</title><body>listening: ${cell}<script>
const report = (body) => fetch('/report', { method: 'POST', body: JSON.stringify(Object.assign({ cell: ${JSON.stringify(cell)} }, body)) });
document.addEventListener('vomlar-ipc-event', (e) => report({ where: 'heard', via: 'document', detail: String(e.detail) }));
window.addEventListener('load', async () => {
  const shell = window.__SHELL__;
  if (shell) {
    for (const name of ${JSON.stringify(events)}) {
      try { await shell.listen(name, (e) => report({ where: 'heard', via: 'listen', event: e.event, payload: e.payload })); } catch (_) {}
    }
  }
  report({ where: 'listening', bridge: !!shell });
});
</script>`;
}

// `calls`: what every page calls, in order; `events`: what a listening page (listen=1) listens to.
export async function startCapabilitySites(calls, events = []) {
  const received = [];
  const handler = (req, res) => {
    const secure = !!req.socket.encrypted;
    const url = new URL(req.url, `${secure ? 'https' : 'http'}://${req.headers.host}`);
    if (req.method === 'POST' && url.pathname === '/report') return readReport(req, res, (report) => received.push(report));
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    res.setHeader('Cache-Control', 'no-store');
    // A page without a cell of its own (a play address, a connection window's address) is
    // known by its address.
    const cell = url.searchParams.get('cell') || `${url.host}${url.pathname}`;
    if (url.pathname === '/frame') return res.end(framePage(calls, cell, url.searchParams.get('top') || ''));
    if (url.pathname === '/favicon.ico') { res.statusCode = 404; return res.end(); }
    if (url.searchParams.get('listen') === '1') return res.end(listenPage(cell, events));
    // The frame comes from another game site than the page, so it is cross-origin either way.
    // Pages known by their address always have one; others when asked (frame=1).
    const framed = !url.searchParams.get('cell') || url.searchParams.get('frame') === '1';
    const frameHost = url.hostname === '127.0.0.2' ? '127.0.0.5' : '127.0.0.2';
    const frameSrc = `https://${frameHost}:${PORT}/frame?cell=${encodeURIComponent(cell)}&top=${encodeURIComponent(url.href)}`;
    res.end(topPage(calls, cell, framed ? frameSrc : null));
  };
  const credentials = fixtureCredentials();
  const servers = [];
  for (const host of HOSTS) {
    const server = createHttpsServer(credentials, handler);
    await new Promise((resolve, reject) => server.listen(PORT, host, resolve).on('error', reject));
    servers.push(server);
  }
  const plain = createHttpServer(handler);
  await new Promise((resolve, reject) => plain.listen(HTTP_PORT, '127.0.0.9', resolve).on('error', reject));
  servers.push(plain);
  return {
    received,
    // The report of `cell` from its top document or its frame, waiting for it.
    async report(cell, where, timeout = 60000) {
      return waitFor(() => received.find((r) => r.cell === cell && r.where === where),
        { what: `the ${where} report of ${cell}`, timeout, interval: 50 });
    },
    async close() {
      await Promise.all(servers.map((s) => new Promise((resolve) => { s.closeAllConnections?.(); s.close(resolve); })));
    },
  };
}
