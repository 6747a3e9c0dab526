// Starts the real launcher on a test desktop and lets a test act as one of its pages.
import { spawn } from 'node:child_process';
import { createServer, request as httpRequest } from 'node:http';
import { waitFor, listWindows } from './desktop.mjs';

export const LAUNCHER = process.env.VOMLAR_BIN;
if (!LAUNCHER) throw new Error('VOMLAR_BIN must name the launcher binary built with the test deployment');

export function launch(desktop, args = []) {
  const child = spawn(LAUNCHER, args, { env: desktop.env, stdio: ['ignore', 'pipe', 'pipe'] });
  desktop.children.push(child);
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, exited, output: () => output };
}

export async function mainWindow(desktop) {
  return waitFor(async () => (await listWindows(desktop)).find((w) => w.title === 'VOMLAR'), { what: 'the main window' });
}

// Reads a page's JSON report from a POST body, answers "{}", and hands on the report if it parses.
export function readReport(req, res, onReport) {
  let body = '';
  req.on('data', (d) => { body += d; });
  req.on('end', () => {
    res.end('{}');
    let report;
    try { report = JSON.parse(body); } catch { return; }
    onReport(report);
  });
}

// The test deployment's service address: the launcher page's security policy lets its pages
// reach it, so scripts run in a window report back here.
const REPORT_PORT = 18787;

// `forward(req, res)`, when given, answers every request that is not a report (a test can put
// a service behind the same address).
export async function startReports({ forward } = {}) {
  const waiting = new Map();
  const received = [];
  const server = createServer((req, res) => {
    if (forward && !req.url.startsWith('/report')) return forward(req, res);
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Access-Control-Allow-Headers', 'content-type');
    if (req.method === 'OPTIONS') { res.end(); return; }
    readReport(req, res, (report) => {
      received.push(report);
      const resolve = waiting.get(report.id);
      if (resolve) { waiting.delete(report.id); resolve(report); }
    });
  });
  await new Promise((resolve, reject) => server.listen(REPORT_PORT, '127.0.0.1', resolve).on('error', reject));
  let next = 1;
  return {
    received,
    expect(id, timeout = 20000) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => { waiting.delete(id); reject(new Error(`no report ${id}`)); }, timeout);
        waiting.set(id, (r) => { clearTimeout(timer); resolve(r); });
      });
    },
    newId: () => `r${next++}`,
    url: `http://127.0.0.1:${REPORT_PORT}/report`,
    // Keep-alive connections of the launcher's pages would hold the close forever.
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

// A `forward` for startReports that hands each request to the server at `origin` (such as the
// real vomlar-service on a free port) and its answer back.
export const proxyTo = (origin) => (req, res) => {
  const target = new URL(req.url, origin);
  const upstream = httpRequest(target, { method: req.method, headers: { ...req.headers, host: target.host } }, (answer) => {
    res.writeHead(answer.statusCode, answer.headers);
    answer.pipe(res);
  });
  upstream.on('error', () => { res.statusCode = 502; res.end(); });
  req.pipe(upstream);
};

// A `forward` for startReports that stands in for the service: `answer(url, req)` gives the JSON
// body of each call, or undefined for a 404. The launcher page calls from its own scheme, so the
// stand-in answers it as a cross-origin caller, preflight included.
export const serviceStandIn = (answer) => (req, res) => {
  res.setHeader('Access-Control-Allow-Origin', '*');
  res.setHeader('Access-Control-Allow-Headers', 'authorization, content-type');
  res.setHeader('Content-Type', 'application/json');
  if (req.method === 'OPTIONS') {
    res.statusCode = 204;
    res.end();
    return;
  }
  const body = answer(new URL(req.url, 'http://x'), req);
  if (body === undefined) res.statusCode = 404;
  res.end(JSON.stringify(body === undefined ? { error: 'Not found' } : body));
};

function gvariantString(text) {
  return '"' + text.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\n/g, '\\n') + '"';
}

// Runs a script in a window's top document through the test deployment's D-Bus action.
export async function evaluate(desktop, label, script) {
  await desktop.x('gdbus', ['call', '--session', '--dest', 'com.vomlar.launcher', '--object-path', '/com/vomlar/launcher',
    '--method', 'org.gtk.Actions.Activate', 'evaluate', `[<(${gvariantString(label)}, ${gvariantString(script)})>]`, '{}']);
}

// Evaluates `expression` in the top document of window `label` and answers its value, once a
// promise has settled. A throw or a rejection in the page fails the call with its message.
export async function askPage(desktop, reports, label, expression) {
  const id = reports.newId();
  const answer = reports.expect(id);
  const send = (field) => `fetch(${JSON.stringify(reports.url)}, { method: 'POST', body: JSON.stringify({ id: ${JSON.stringify(id)}, ${field} }) })`;
  await evaluate(desktop, label, `Promise.resolve().then(() => ${expression}).then(
    (value) => ${send('value')}, (error) => ${send('error: String(error)')})`);
  const report = await answer;
  if ('error' in report) throw new Error(`${label}: ${report.error}`);
  return report.value;
}

// A real click (xdotool) in the middle of the element `selector` finds in the page of `window`.
export async function clickInPage(desktop, reports, window, selector, label = 'main') {
  const box = await askPage(desktop, reports, label, `(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; })()`);
  await desktop.x('xdotool', ['mousemove', '--window', window.id, String(box.x), String(box.y), 'click', '1']);
}

// Waits until the window's top document has loaded and can report, and answers its address.
// A new window reports from about:blank before its page starts loading: launcher windows wait
// for the launcher page itself, other windows for any address that `accept` takes.
export const LAUNCHER_PAGE = 'vomlar-app://localhost/index.html';

// A page has loaded; the launcher's own page also has its later scripts run (they start after
// its load event and mark the document when done).
const PAGE_LOADED = `document.readyState === 'complete' && (!document.querySelector('script[src="launcher.js"]') || document.documentElement.dataset.scripts === 'ready')`;

export async function pageReady(desktop, reports, label, accept = (href) => href === LAUNCHER_PAGE) {
  return waitFor(async () => {
    const id = reports.newId();
    const report = reports.expect(id, 2000);
    report.catch(() => {});
    await evaluate(desktop, label, `if (${PAGE_LOADED}) fetch(${JSON.stringify(reports.url)}, { method: 'POST', body: JSON.stringify({ id: ${JSON.stringify(id)}, href: location.href }) });`);
    const { href } = await report;
    return accept(href) ? href : null;
  }, { what: `the page of ${label}`, interval: 200 });
}

// Calls a command as the page of window `label` and answers {value} or {error}.
export async function callAsPage(desktop, reports, label, command, args = {}) {
  const id = reports.newId();
  const answer = reports.expect(id);
  const send = `(body) => fetch(${JSON.stringify(reports.url)}, { method: 'POST', body: JSON.stringify(Object.assign({ id: ${JSON.stringify(id)} }, body)) })`;
  await evaluate(desktop, label, `(() => { const send = ${send};
    if (!window.__SHELL__) { send({ error: 'no bridge' }); return; }
    window.__SHELL__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}).then((value) => send({ value }), (error) => send({ error: String(error) })); })()`);
  return answer;
}
