// Fixture game sites for the end-to-end tests: one HTTPS server per loopback host of the test
// deployment, all on port 8443, with the certificate the test deployment trusts.
// Every document they serve reports what the launcher's scripts left in it, and what it hears,
// to POST /report on its own origin, so no page ever needs another origin to talk back.
import { createServer } from 'node:https';
import { readReport } from '../lib/launcher.mjs';
import { waitFor } from '../lib/desktop.mjs';
import { fixtureCredentials, strangerCredentials } from '../lib/fixture-certificate.mjs';

export const PORT = 8443;
// Every host of config/test.json that serves pages here.
const HOSTS = Array.from({ length: 13 }, (_, i) => `127.0.0.${i + 2}`);
// The frame host: no game site, so a frame from it is always cross-origin.
export const FRAME_HOST = '127.0.0.14';
// GRAVEPIT's site (maker_web) and the Sandbox's host, where frames get the session.
export const GRAVEPIT_HOST = '127.0.0.2';
export const SANDBOX_HOST = '127.0.0.4';

// Reports what this document carries; `extra` is more script for the document's body.
function documentScript() {
  return `
  const report = (body) => fetch('/report', { method: 'POST', body: JSON.stringify(body) });
  const where = window.top === window ? 'top' : 'frame';
  window.addEventListener('message', (e) => {
    if (e.data && e.data.type === 'vomlar:pad-hold') report({ kind: 'pad-hold', where, on: e.data.on });
  });
  window.addEventListener('keydown', (e) => report({ kind: 'key', where, key: e.key, code: e.code, keyCode: e.keyCode, shift: e.shiftKey, trusted: e.isTrusted }));
  window.addEventListener('load', () => {
    let stored = null;
    try { stored = localStorage.getItem('smash-royale.username.v1'); } catch (e) {}
    report({
      kind: 'document', where, host: location.host, href: location.href,
      version: window.__VOMLAR__ === undefined ? null : window.__VOMLAR__,
      player: window.__VOMLAR_PLAYER__ === undefined ? null : window.__VOMLAR_PLAYER__,
      gameScript: typeof window.__vomlarRoom === 'function',
      bridge: typeof window.__SHELL__ === 'object' && window.__SHELL__ !== null,
      stored,
    });
  });`;
}

// `frameHost`: where the page's frame comes from; GRAVEPIT's page frames the Sandbox, as the
// game's own does, the others a site that is no game's.
function gamePage(frameHost = FRAME_HOST) {
  // The first script of the page, for timing: which injected scripts ran before it, and when.
  return `<!doctype html><meta charset="utf-8"><script>
  if (window.top === window) fetch('/report', { method: 'POST', body: JSON.stringify({ kind: 'first', t: Date.now(),
    host: location.host, bridge: window.__VOMLAR__ !== undefined, bare: window.__BARE__ === true }) });
</script><body style="background:#123">
<iframe src="https://${frameHost}:${PORT}/frame.html" width="300" height="200"></iframe>
<script>${documentScript()}</script>`;
}

// A frame of another site: besides its report, it posts to the top document whatever its parent
// hands it in a "fixture:post-top" message, as an ad or embed inside a game could.
function framePage() {
  return `<!doctype html><meta charset="utf-8"><body><script>${documentScript()}
  window.addEventListener('message', (e) => {
    if (e.source !== window.parent || !e.data || e.data.type !== 'fixture:post-top') return;
    window.top.postMessage(e.data.message, '*');
    report({ kind: 'posted-top', where, message: e.data.message });
  });
  window.addEventListener('message', (e) => {
    if (e.source !== window.parent || !e.data || e.data.type !== 'fixture:report-session') return;
    report({ kind: 'session', where, host: location.host, asked: e.data.asked, session: window.__VOMLAR_SESSION__ === undefined ? null : window.__VOMLAR_SESSION__ });
  });</script>`;
}

// A game page whose top document calls set_room itself, and whose cross-origin frame tries
// every way it could to do the same.
function bridgeProbePage() {
  return `<!doctype html><meta charset="utf-8"><body>
<iframe src="https://${FRAME_HOST}:${PORT}/frame-probe.html" width="300" height="200"></iframe>
<script>
  const report = (body) => fetch('/report', { method: 'POST', body: JSON.stringify(body) });
  window.addEventListener('load', () => {
    window.__SHELL__.invoke('set_room', { code: 'top-room' }).then(
      (value) => report({ kind: 'probe-top', value }), (error) => report({ kind: 'probe-top', error: String(error) }));
  });
</script>`;
}

function frameProbePage() {
  return `<!doctype html><meta charset="utf-8"><body><script>
  const report = (body) => fetch('/report', { method: 'POST', body: JSON.stringify(body) });
  const tried = {};
  try { tried.shell = typeof window.__SHELL__; window.__SHELL__.invoke('set_room', { code: 'frame-room-a' }); } catch (e) { tried.shellError = e.name; }
  try {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vomlar;
    tried.handler = typeof handler;
    if (handler) handler.postMessage(JSON.stringify({ id: 1, command: 'set_room', args: { code: 'frame-room-b' }, href: 'https://127.0.0.3:${PORT}/mirelund/' }));
  } catch (e) { tried.handlerError = e.name; }
  document.dispatchEvent(new CustomEvent('vomlar-ipc-call', { detail: JSON.stringify({ id: 2, command: 'set_room', args: { code: 'frame-room-c' } }) }));
  try { parent.document.dispatchEvent(new CustomEvent('vomlar-ipc-call', { detail: JSON.stringify({ id: 3, command: 'set_room', args: { code: 'frame-room-d' } }) })); tried.parent = 'reached'; }
  catch (e) { tried.parent = e.name; }
  try { parent.__SHELL__.invoke('set_room', { code: 'frame-room-e' }); tried.parentShell = 'reached'; } catch (e) { tried.parentShell = e.name; }
  report({ kind: 'probe-frame', tried });
</script>`;
}

// Last.fm's authorisation page: the player "approves" at once and is sent to the callback, with
// `token` added as Last.fm adds its own when one is given.
function authorisationPage(callback, token) {
  let target = callback;
  if (token && callback) {
    const url = new URL(callback);
    url.searchParams.set('token', token);
    target = url.href;
  }
  return `<!doctype html><meta charset="utf-8"><body>Approve?<script>
  setTimeout(() => { location.href = ${JSON.stringify(target)}; }, 200);</script>`;
}

// `absent`: hosts with no server at all (connections refused); `untrusted`: hosts that show a
// certificate the launcher does not trust; `lastfmToken`: the token Last.fm's page hands back.
export async function startFixtureSites({ absent = [], untrusted = [], lastfmToken = '' } = {}) {
  const received = [];
  const hits = [];
  const credentials = fixtureCredentials();
  const stranger = untrusted.length ? strangerCredentials() : null;
  const handler = (req, res) => {
    const url = new URL(req.url, `https://${req.headers.host}`);
    hits.push(`${req.headers.host}${url.pathname}`);
    if (req.method === 'POST' && url.pathname === '/report') return readReport(req, res, (report) => received.push(report));
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    res.setHeader('Cache-Control', 'no-store');
    if (url.pathname === '/frame.html') return res.end(framePage());
    if (url.pathname === '/frame-probe.html') return res.end(frameProbePage());
    if (url.searchParams.get('join') === 'bridge-probe') return res.end(bridgeProbePage());
    if (url.pathname.startsWith('/api/auth')) return res.end(authorisationPage(url.searchParams.get('cb'), lastfmToken));
    // A page whose title is the last part of its path, so a window showing it can be found.
    if (url.pathname.startsWith('/titled/')) {
      const title = url.pathname.slice('/titled/'.length).replace(/[^\w-]/g, '');
      return res.end(`<!doctype html><meta charset="utf-8"><title>${title}</title><body>${title}`);
    }
    res.end(url.pathname === '/play' && req.headers.host === `${GRAVEPIT_HOST}:${PORT}` ? gamePage(SANDBOX_HOST) : gamePage());
  };
  const servers = [];
  for (const host of HOSTS) {
    if (absent.includes(host)) continue;
    const server = createServer(untrusted.includes(host) ? stranger : credentials, handler);
    await new Promise((resolve, reject) => server.listen(PORT, host, resolve).on('error', reject));
    servers.push(server);
  }
  return {
    received,
    hits,
    // The first report that matches, waiting for it.
    async report(match, what) {
      return waitFor(() => received.find(match), { what, timeout: 60000 });
    },
    async close() {
      await Promise.all(servers.map((s) => new Promise((resolve) => { s.closeAllConnections?.(); s.close(resolve); })));
    },
  };
}
