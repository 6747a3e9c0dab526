'use strict';
// Shared set-up for the launcher page tests: a loopback server for the staged page (sent with the
// launcher's content security policy), Chromium, and pages in the three settings the page knows:
// desktop (a recording stand-in for the shell's bridge), overlay, and web (no bridge).
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

const STAGE = process.env.VOMLAR_STAGE_WEB || path.resolve(__dirname, '../../../build/test/stage/web');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

// The API base compiled into the test deployment; desktop pages call it, tests answer it by routing.
const COMPILED_API = readCompiledApi();

function readCompiledApi() {
  const source = fs.readFileSync(path.join(STAGE, 'launcher.js'), 'utf8');
  const found = /: '([^']+\/api)';/.exec(source);
  if (!found) throw new Error('the staged launcher.js names no API base');
  return found[1];
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.jpg': 'image/jpeg',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
};

// The chain endpoints of the staged deployment: the launcher's policy lets the page reach them.
const RPC_ORIGINS = readRpcOrigins();

function readRpcOrigins() {
  try {
    const config = JSON.parse(fs.readFileSync(path.join(STAGE, '..', 'config.json'), 'utf8'));
    return Object.values(config.rpc || {}).map((address) => new URL(address).origin);
  } catch (err) {
    return [];
  }
}

function policy(extraConnect) {
  return [
    "default-src 'self'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: https:",
    'media-src https:',
    "font-src 'self'",
    "connect-src 'self' " + [new URL(COMPILED_API).origin, ...RPC_ORIGINS].join(' ') + (extraConnect ? ' ' + extraConnect : ''),
  ].join('; ');
}

// Serves the staged page under /app/ as the service does. `api(req, body)` may answer /api/*
// with {status, body} (body: object for JSON, string sent as is); without it /api answers 404.
async function startPageServer({ api } = {}) {
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname.startsWith('/api/')) {
      const chunks = [];
      for await (const c of req) chunks.push(c);
      const raw = Buffer.concat(chunks).toString('utf8');
      const answer = api ? await api(url.pathname.slice(4), raw, req) : { status: 404, body: { error: 'Not found' } };
      if (answer === 'drop') return req.socket.destroy();
      const text = typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body);
      res.writeHead(answer.status || 200, { 'Content-Type': typeof answer.body === 'string' ? 'text/plain' : 'application/json' });
      return res.end(text);
    }
    if (url.pathname === '/app') {
      res.writeHead(302, { Location: '/app/' });
      return res.end();
    }
    if (!url.pathname.startsWith('/app/')) {
      res.writeHead(404);
      return res.end();
    }
    const rel = decodeURIComponent(url.pathname.slice(5)) || 'index.html';
    const file = path.join(STAGE, rel);
    if (!file.startsWith(STAGE + path.sep)) {
      res.writeHead(403);
      return res.end();
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404);
        return res.end();
      }
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Content-Security-Policy': policy(),
      });
      res.end(data);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = 'http://127.0.0.1:' + server.address().port;
  return { origin, url: origin + '/app/', close: () => new Promise((r) => server.close(r)) };
}

function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-quic', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

// Runs in the page before its scripts: the shell's bridge as the page sees it, recording every
// call. answers[command] is {value}, {reject: text} or {hold: true} (the test settles it later).
// Behind it sits a small model of what the native side keeps for the launcher's windows: the
// session (answers.session's value, so a test can change it), the display name with its revision,
// the Last.fm link and the results waiting for the service. Its commands answer from the model
// unless the test gave an answer; a given {value} still updates the model.
function installShell({ answers, overlay }) {
  const calls = [];
  const handlers = {};
  const held = [];
  const native = { name: '', nameRevision: 0, lastfm: null, results: [], ids: 0 };
  window.__shell = { calls, handlers, held, answers, native };
  const clone = (v) => JSON.parse(JSON.stringify(v === undefined ? null : v));
  const session = () => (answers.session && answers.session.value) || null;
  const address = () => {
    const s = session();
    return s && typeof s.address === 'string' ? s.address.toLowerCase() : '';
  };
  const record = () => ({
    session: session(),
    name: address() ? native.name : '',
    nameRevision: native.nameRevision,
    lastfm: address() ? native.lastfm : null,
  });
  const forget = () => {
    native.name = '';
    native.nameRevision++;
    native.lastfm = null;
  };
  // Announced after the answer, as the native side's event comes after its reply; not on a timer, which a test's paused clock would hold.
  const announce = () => Promise.resolve().then(() => window.__emit('vomlar://shared', record()));
  const model = {
    session: () => session(),
    shared: () => record(),
    set_session: (a) => {
      const next = String(a.address).toLowerCase();
      if (next !== address()) forget();
      answers.session = { value: { address: a.address, career: a.career, token: a.token } };
      for (const r of native.results) if (!r.owner) r.owner = next;
      announce();
      return null;
    },
    clear_session: () => {
      answers.session = { value: null };
      forget();
      announce();
      return null;
    },
    set_name: (a) => {
      const fresh = a.since === null || a.since === undefined || a.since === native.nameRevision;
      if (address() && String(a.address).toLowerCase() === address() && fresh) {
        native.name = a.name;
        native.nameRevision++;
        announce();
      }
      return record();
    },
    set_lastfm: (a) => {
      if (address() && String(a.address).toLowerCase() === address()) {
        native.lastfm = { linked: a.linked, user: a.linked ? a.user : '' };
        announce();
      }
      return record();
    },
    pending_results: () => native.results,
    settle_result: (a) => {
      native.results = native.results.filter((r) => r.id !== a.id);
      return null;
    },
  };
  // What report_score does for a game window: keep the result with an id and its owner, then tell.
  window.__report = (result) => {
    const kept = { ...result, id: 'r' + ++native.ids, owner: address() };
    native.results.push(kept);
    window.__emit('vomlar://score', clone(kept));
    return kept;
  };
  window.__SHELL__ = {
    invoke(command, args) {
      calls.push({ command, args: clone(args) });
      const a = window.__shell.answers[command];
      if (a && 'reject' in a) return Promise.reject(a.reject);
      if (a && a.hold) return new Promise((resolve, reject) => held.push({ command, resolve, reject }));
      const modelled = command !== 'session' && model[command] ? model[command](clone(args) || {}) : undefined;
      if (a) return Promise.resolve(clone(a.value));
      return Promise.resolve(clone(modelled));
    },
    listen(event, handler) {
      (handlers[event] = handlers[event] || []).push(handler);
      return Promise.resolve(() => {
        handlers[event] = handlers[event].filter((h) => h !== handler);
      });
    },
  };
  // Events reach the page as the bridge sends them: as a document event, which the bridge's own
  // listener (here, before any page script's) hands to the handlers of its name.
  document.addEventListener('vomlar-ipc-event', (e) => {
    const message = JSON.parse(e.detail);
    (handlers[message.event] || []).forEach((h) => h({ event: message.event, payload: message.payload }));
  });
  window.__emit = (event, payload) =>
    document.dispatchEvent(new CustomEvent('vomlar-ipc-event', { detail: JSON.stringify({ event, payload: payload === undefined ? null : payload }) }));
  if (overlay) window.__VOMLAR_OVERLAY__ = true;
}

// Page errors and policy violations are collected so each test can insist on none.
function watchProblems(page) {
  const problems = [];
  page.on('pageerror', (err) => problems.push('page error: ' + err.message));
  page.on('console', (msg) => {
    // Trailers on the test deployment's plain-HTTP site are refused by media-src https:, as in the launcher.
    if (msg.type() === 'error' && /Content Security Policy|Refused/.test(msg.text()) && !/^Loading media from/.test(msg.text())) {
      problems.push(msg.text());
    }
  });
  return problems;
}

// The launcher page has run all its scripts: the later ones start after its load event and mark
// the document when they are done.
const scriptsReady = (page) => page.waitForFunction(() => document.documentElement.dataset.scripts === 'ready');

// mode: 'desktop' | 'overlay' | 'web'. Returns {page, context, problems, calls(), emit(), report(), native()}.
async function openLauncher(browser, server, { mode = 'desktop', answers = {}, viewport, context: shared, init } = {}) {
  const context = shared || (await browser.newContext({ viewport: viewport || { width: 1280, height: 800 } }));
  const page = await context.newPage();
  const problems = watchProblems(page);
  if (init) await page.addInitScript(init.fn, init.arg);
  if (mode !== 'web') await page.addInitScript(installShell, { answers, overlay: mode === 'overlay' });
  await page.goto(server.url);
  await scriptsReady(page);
  return {
    page,
    context,
    problems,
    calls: (command) => page.evaluate((c) => window.__shell.calls.filter((x) => !c || x.command === c), command),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]),
    report: (result) => page.evaluate((r) => window.__report(r), result),
    native: () => page.evaluate(() => window.__shell.native),
    answer: (command, a) => page.evaluate(([c, v]) => { window.__shell.answers[c] = v; }, [command, a]),
  };
}

// A session token as the service makes it: base64url(JSON) "." signature. Only the first part matters here.
function makeToken(claims) {
  return Buffer.from(JSON.stringify(claims)).toString('base64url') + '.c2ln';
}

// Polls `check` until it gives a truthy value (returned), or fails naming `what` after `timeout` ms.
const waitUntil = async (check, what, timeout = 15000) => {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
};

// Holds the page's fake clock still from a moment just ahead of its present time, so that its
// timers run only when the test moves it. On a slow machine the clock can pass that moment before
// the call lands (Playwright then refuses to go back); it is asked again from the new present.
async function pauseClock(page, aheadMs = 500) {
  for (let tries = 0; ; tries++) {
    try {
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + aheadMs);
      return;
    } catch (err) {
      if (tries >= 5 || !/past/.test(String(err && err.message))) throw err;
    }
  }
}

module.exports = { waitUntil, pauseClock, scriptsReady, STAGE, COMPILED_API, RPC_ORIGINS, startPageServer, launchBrowser, openLauncher, makeToken };
