'use strict';
// A small world for the Friends, Profile and Social suites: the real vomlar-service on SQLite with
// local stand-ins for its upstreams (operator roster, web3 name resolvers, social feed), players
// with their own wallet keys who sign in through the real browser hand-off, and launcher pages in
// desktop or overlay mode whose service calls reach that service.
const http = require('node:http');
const crypto = require('node:crypto');
const { secp256k1 } = require('@noble/curves/secp256k1');
const { keccak_256 } = require('@noble/hashes/sha3');
const { STAGE, COMPILED_API, openLauncher, scriptsReady } = require('./harness');
const { startService: startServiceProcess } = require('./service');

const SERVICE = process.env.VOMLAR_SERVICE;

function makeWallet(seed) {
  const privateKey = crypto.createHash('sha256').update('friends-wallet:' + seed).digest();
  const publicKey = secp256k1.getPublicKey(privateKey, false);
  const address = '0x' + Buffer.from(keccak_256(publicKey.slice(1))).toString('hex').slice(-40);
  return { seed, privateKey, address };
}

function personalSign(wallet, messageHex) {
  const message = Buffer.from(messageHex.replace(/^0x/, ''), 'hex');
  const prefix = Buffer.from('\x19Ethereum Signed Message:\n' + message.length, 'utf8');
  const sig = secp256k1.sign(keccak_256(Buffer.concat([prefix, message])), wallet.privateKey);
  return '0x' + sig.toCompactHex() + (27 + sig.recovery).toString(16);
}

// The upstreams the service reads: what they answer is set by the test while it runs.
async function startUpstreams() {
  const state = { roster: [], names: {}, posts: [], feedStatus: 200, feedBody: null };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    let status = 200;
    let body;
    if (url.pathname === '/roster') body = { roster: state.roster };
    else if (url.pathname.startsWith('/names/')) {
      const kind = url.pathname.slice('/names/'.length);
      const name = (state.names[kind] || {})[url.searchParams.get('address')];
      body = name ? { name } : {};
    } else if (url.pathname === '/feed') {
      status = state.feedStatus;
      body = state.feedBody !== null ? state.feedBody : { posts: state.posts };
    } else status = 404;
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(typeof body === 'string' ? body : JSON.stringify(body || {}));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = 'http://127.0.0.1:' + server.address().port;
  return { url, state, close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) };
}

async function startService(upstreams, extra = {}) {
  const config = {
    token_secret: 'friends-suite-secret-0123456789abcdef0123456789',
    rate_per_address: 0,
    rate_per_token: 0,
    log_requests: false,
    // The upstream stand-ins change while a suite runs: nothing is kept from one call to the next.
    cache_seconds: 0,
    upstreams: {
      operators: [upstreams.url + '/roster'],
      social: [upstreams.url + '/feed'],
      names: { eth: upstreams.url + '/names/eth?address={address}', ron: upstreams.url + '/names/ron?address={address}', ud: upstreams.url + '/names/ud?address={address}' },
    },
    ...extra,
  };
  const service = await startServiceProcess({ binary: SERVICE, webRoot: STAGE, config });
  return { ...service, api: service.origin + '/api' };
}

// A service call from the test itself, as the flagship game or another client would make it.
async function api(service, route, { token, body, method } = {}) {
  const init = { method: method || (body === undefined ? 'GET' : 'POST'), headers: {} };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers['Content-Type'] = 'application/json';
  }
  if (token) init.headers.Authorization = 'Bearer ' + token;
  const res = await fetch(service.api + route, init);
  const text = await res.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch (err) {
    json = null;
  }
  return { status: res.status, json, text };
}

// Signs `wallet` in as a player does: the web-mode launcher opens the hand-off page in a new tab,
// the wallet there signs, and the launcher claims the session. Answers the token.
async function signInThroughPage(browser, service, wallet) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(service.origin + '/app/');
    await scriptsReady(page);
    const [tab] = await Promise.all([context.waitForEvent('page'), page.click('#wallet-btn')]);
    await tab.waitForLoadState('domcontentloaded');
    await tab.exposeFunction('__sign', (hex) => personalSign(wallet, hex));
    await tab.evaluate((address) => {
      window.ethereum = {
        async request({ method, params }) {
          if (method === 'eth_requestAccounts' || method === 'eth_accounts') return [address];
          if (method === 'personal_sign') return window.__sign(params[0]);
          throw new Error('Unsupported method ' + method);
        },
      };
    }, wallet.address);
    await tab.click('#sign');
    await page.waitForFunction((a) => wallet === a, wallet.address, { timeout: 30000 });
    return await page.evaluate(() => token);
  } finally {
    await context.close();
  }
}

// The same hand-off without a page: the test plays both the launcher (claim) and the browser (sign).
// For a player who must stay offline: a launcher page would announce them with its first beat.
async function signInDirect(service, wallet) {
  const secret = crypto.randomBytes(32).toString('hex');
  const id = crypto.createHash('sha256').update(secret, 'utf8').digest('hex').slice(0, 32);
  const info = await api(service, `/handoff?h=${id}&address=${wallet.address}`);
  const hex = '0x' + Buffer.from(info.json.message, 'utf8').toString('hex');
  const signed = await api(service, '/handoff', { body: { action: 'sign', id, nonce: info.json.nonce, address: wallet.address, signature: personalSign(wallet, hex) } });
  if (signed.status !== 200) throw new Error('sign failed: ' + signed.text);
  const claimed = await api(service, '/handoff', { body: { action: 'claim', secret, login: true } });
  if (!claimed.json || !claimed.json.token) throw new Error('claim failed: ' + claimed.text);
  return claimed.json.token;
}

// Makes two signed-in players friends through the service (request, then accept).
async function befriend(service, a, b) {
  const asked = await api(service, '/friends', { token: a.token, body: { action: 'request', target: b.address } });
  if (asked.status !== 200) throw new Error('request failed: ' + asked.text);
  const accepted = await api(service, '/friends', { token: b.token, body: { action: 'accept', target: a.address } });
  if (accepted.status !== 200) throw new Error('accept failed: ' + accepted.text);
}

// Opens the launcher page signed in as `player` (desktop or overlay mode), its service calls sent
// on to the real service. Every call is logged; `hold(request)` may answer a promise that the call
// waits for, or 'drop' to fail it as a lost connection, or {status, body} to answer in place.
async function openAs(browser, server, service, player, { mode = 'desktop', answers = {}, clock, hold, viewport, init } = {}) {
  const log = [];
  const context = await browser.newContext({ viewport: viewport || { width: 1280, height: 800 } });
  if (clock) await context.clock.install({ time: clock });
  await context.route(COMPILED_API + '/**', async (route) => {
    const req = route.request();
    const rel = req.url().slice(COMPILED_API.length);
    // The push channel is a stream, which a route cannot carry: these pages live without it, as
    // behind a proxy that drops it (their timers do everything).
    if (rel === '/events') return route.abort('connectionfailed').catch(() => {});
    const raw = req.postData();
    let body = null;
    try {
      body = raw ? JSON.parse(raw) : null;
    } catch (err) {
      body = raw;
    }
    const entry = { method: req.method(), path: rel, body, auth: req.headers().authorization || '' };
    log.push(entry);
    let held = hold ? hold(entry) : undefined;
    if (held && typeof held.then === 'function') held = await held;
    if (held === 'drop') return route.abort('connectionfailed').catch(() => {});
    if (held && held.status) {
      return route.fulfill({ status: held.status, contentType: typeof held.body === 'string' ? 'text/plain' : 'application/json',
        body: typeof held.body === 'string' ? held.body : JSON.stringify(held.body) }).catch(() => {});
    }
    const headers = {};
    if (entry.auth) headers.Authorization = entry.auth;
    if (raw) headers['Content-Type'] = 'application/json';
    const res = await fetch(service.api + rel, { method: entry.method, headers, body: raw || undefined });
    const text = await res.text();
    entry.status = res.status;
    entry.answer = text;
    await route.fulfill({ status: res.status, contentType: res.headers.get('content-type') || 'application/json', body: text }).catch(() => {});
  });
  const session = player ? { address: player.address, token: player.token, career: player.address } : null;
  const opened = await openLauncher(browser, server, {
    mode,
    context,
    init,
    answers: { session: { value: session }, games_open: { value: [] }, game_rooms: { value: {} }, ...answers },
  });
  return { ...opened, log, context, close: () => context.close() };
}

module.exports = { SERVICE, makeWallet, personalSign, startUpstreams, startService, api, signInThroughPage, signInDirect, befriend, openAs };
