'use strict';
// Shared set-up for the leaderboard, playtime and Last.fm page tests: the real vomlar-service on
// SQLite with a Last.fm stand-in that checks every call's signature, players signed in through the
// real hand-off, and desktop pages whose compiled-in API address is carried to that service.
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { secp256k1 } = require('@noble/curves/secp256k1');
const { keccak_256 } = require('@noble/hashes/sha3');
// The page harness reads the staged page when loaded; the end-to-end tests use only the service parts.
const harness = () => require('./harness');

const SERVICE = process.env.VOMLAR_SERVICE;
const LASTFM_KEY = 'page-test-api-key';
const LASTFM_SECRET = 'page-test-api-secret';
const GOOD_TOKEN = 'goodtoken';

// Last.fm's signing rule: md5 over the parameters but format and callback, sorted by name, each as
// name and value, then the shared secret.
function lastfmSig(params) {
  const plain = [...params.keys()].filter((k) => k !== 'format' && k !== 'api_sig' && k !== 'callback').sort()
    .map((k) => k + params.get(k)).join('');
  return crypto.createHash('md5').update(plain + LASTFM_SECRET, 'utf8').digest('hex');
}

// A stand-in for Last.fm's API: refuses unsigned calls, knows one token and one session key, and
// records every call it took. `revoked` makes it answer "invalid session key".
async function startLastfm() {
  const state = { calls: [], revoked: false, unsigned: 0 };
  const server = http.createServer(async (req, res) => {
    let body = '';
    for await (const chunk of req) body += chunk;
    const params = new URLSearchParams(body);
    const send = (status, json) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(json));
    };
    if (params.get('api_sig') !== lastfmSig(params) || params.get('api_key') !== LASTFM_KEY) {
      state.unsigned++;
      return send(403, { error: 13, message: 'Invalid method signature supplied' });
    }
    const method = params.get('method');
    if (method === 'auth.getSession') {
      if (params.get('token') !== GOOD_TOKEN) return send(403, { error: 4, message: 'Invalid authentication token' });
      return send(200, { session: { name: 'rocker', key: 'sk-123', subscriber: 0 } });
    }
    if (method === 'track.updateNowPlaying' || method === 'track.scrobble') {
      if (state.revoked || params.get('sk') !== 'sk-123') return send(403, { error: 9, message: 'Invalid session key' });
      state.calls.push(Object.fromEntries(params));
      return send(200, {});
    }
    return send(400, { error: 3, message: 'Invalid method' });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    state,
    url: 'http://127.0.0.1:' + server.address().port + '/2.0/',
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

// The service on a throwaway data folder. `lastfm`: the stand-in to configure (none: Last.fm not
// set up); `site` and `authUrl`: where Last.fm's callback and authorisation page are.
async function startRecordsService({ lastfm, binary = SERVICE, site = 'http://127.0.0.3', authUrl = 'https://www.last.fm/api/auth/' } = {}) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vomlar-records-'));
  const config = { token_secret: 'page-test-secret-' + crypto.randomBytes(8).toString('hex'), rate_per_address: 0, rate_per_token: 0, log_requests: false, site };
  if (lastfm) config.lastfm = { api_key: LASTFM_KEY, secret: LASTFM_SECRET, api_url: lastfm.url, auth_url: authUrl };
  fs.writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify(config));
  const child = spawn(binary, ['--config', path.join(dataDir, 'config.json'), '--listen', '127.0.0.1:0', '--data-dir', dataDir], { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  const origin = await new Promise((resolve, reject) => {
    child.stderr.on('data', (chunk) => {
      log += chunk;
      const found = /listening on (http:\/\/[\d.]+:\d+)/.exec(log);
      if (found) resolve(found[1]);
    });
    child.on('exit', (code) => reject(new Error('vomlar-service exited with ' + code + ':\n' + log)));
  });
  const api = origin + '/api';
  async function call(route, { body, token } = {}) {
    const headers = {};
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (token) headers.Authorization = 'Bearer ' + token;
    const res = await fetch(api + route, { method: body === undefined ? 'GET' : 'POST', headers, body: body === undefined ? undefined : JSON.stringify(body) });
    return { status: res.status, json: await res.json().catch(() => null) };
  }
  return {
    origin,
    api,
    call,
    log: () => log,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// A wallet from a seed, signed in through the service's hand-off as the browser page would.
async function signIn(service, seed) {
  const key = crypto.createHash('sha256').update('page-wallet:' + seed).digest();
  const address = '0x' + Buffer.from(keccak_256(secp256k1.getPublicKey(key, false).slice(1)).slice(12)).toString('hex');
  const secret = crypto.randomBytes(32).toString('hex');
  const id = crypto.createHash('sha256').update(secret, 'utf8').digest('hex').slice(0, 32);
  const info = await service.call(`/handoff?h=${id}&address=${address}`);
  if (info.status !== 200) throw new Error('no hand-off message: ' + JSON.stringify(info));
  const message = Buffer.from(info.json.message, 'utf8');
  const prefixed = Buffer.concat([Buffer.from('\x19Ethereum Signed Message:\n' + message.length, 'utf8'), message]);
  const sig = secp256k1.sign(keccak_256(prefixed), key);
  const signature = '0x' + sig.toCompactHex() + (27 + sig.recovery).toString(16);
  const signed = await service.call('/handoff', { body: { action: 'sign', id, nonce: info.json.nonce, address, signature } });
  if (signed.status !== 200) throw new Error('sign failed: ' + JSON.stringify(signed));
  const claimed = await service.call('/handoff', { body: { action: 'claim', secret, login: true } });
  if (!claimed.json || !claimed.json.token) throw new Error('claim failed: ' + JSON.stringify(claimed));
  return { address, token: claimed.json.token, career: claimed.json.career || address };
}

// Carries the page's calls to the compiled-in API address over to the service and records them.
// `gate.down` drops them as a network failure would; `gate.status` answers them with that status;
// `gate.loseAnswers` carries that many to the service and then drops the answer (only of calls to
// `gate.losePath` when one is set).
const MARKER = '/__settled/'; // the path of settle()'s marker requests
async function routeToService(context, service) {
  const { COMPILED_API } = harness();
  const gate = { down: false, status: 0, loseAnswers: 0, sent: [], inflight: 0, markers: new Set(), nextMarker: 0 };
  await context.route(COMPILED_API + '/**', async (route) => {
    gate.inflight++;
    try {
      await carry(route);
    } catch (err) {
      // A page closed at the end of a test can leave a call in flight; nothing waits for it.
      if (!/disposed|closed/i.test(String(err && err.message))) throw err;
    } finally {
      gate.inflight--;
    }
  });
  async function carry(route) {
    const req = route.request();
    const rest = req.url().slice(COMPILED_API.length);
    // The test's own marker (see settle), never carried and never recorded.
    if (rest.startsWith(MARKER)) {
      gate.markers.add(rest);
      return route.fulfill({ status: 204 });
    }
    // The push channel is a stream, which a route cannot carry: these pages live without it (their
    // timers do everything). Refused, the page asks once per sign-in, so its retries never mix
    // with the calls these suites time on their fake clock.
    if (rest === '/events') {
      return route.fulfill({ status: 401, contentType: 'application/json', body: JSON.stringify({ error: 'No push channel here' }) });
    }
    const entry = { method: req.method(), path: rest, body: req.postData() ? JSON.parse(req.postData()) : null, auth: req.headers().authorization || null };
    if (gate.down) {
      entry.outcome = 'down';
      gate.sent.push(entry);
      return route.abort('connectionfailed');
    }
    if (gate.status) {
      entry.outcome = gate.status;
      gate.sent.push(entry);
      return route.fulfill({ status: gate.status, contentType: 'application/json', body: JSON.stringify({ error: 'Try again later.' }) });
    }
    const response = await route.fetch({ url: service.api + rest });
    if (gate.loseAnswers > 0 && (!gate.losePath || rest === gate.losePath)) {
      // The service did the work; its answer never reaches the page.
      gate.loseAnswers--;
      entry.outcome = 'lost ' + response.status();
      gate.sent.push(entry);
      return route.abort('connectionreset');
    }
    entry.outcome = response.status();
    gate.sent.push(entry);
    await route.fulfill({ response });
  }
  return gate;
}

// A desktop (or overlay) page on a fake clock that starts at `time`, talking to the service, and
// signed in as `player` (a kept session) unless it is null.
async function openOnService(browser, server, service, { mode = 'desktop', player = null, answers = {}, time, viewport } = {}) {
  const context = await browser.newContext({ viewport: viewport || { width: 1280, height: 800 } });
  await context.clock.install({ time: time === undefined ? Date.now() : time });
  const gate = await routeToService(context, service);
  const kept = player ? { address: player.address, token: player.token, career: player.career } : null;
  const launcher = await harness().openLauncher(browser, server, { context, mode, answers: { session: { value: kept }, games_open: { value: [] }, ...answers } });
  // From here on the page's time moves only when the test moves it.
  await harness().pauseClock(launcher.page);
  return { ...launcher, gate };
}

// Moves the page's clock on in steps. Between steps it waits until the page's calls to the
// service have settled, so a check that awaits several calls ends before the next one is due.
// `target`: a page, or what openOnService answers (then its service calls are waited for).
async function advance(target, ms, step = 1000) {
  const page = target.page || target;
  const gate = target.gate;
  for (let done = 0; done < ms; done += step) {
    await page.clock.runFor(Math.min(step, ms - done));
    if (gate) await settle(page, gate);
    else await new Promise((r) => setTimeout(r, 45));
  }
}

// Waits until every call the page has made so far has been answered. A marker request the test
// sends from the page reaches the gate after the calls the page sent before it, however slow the
// machine; a second round catches a call the page made on an answer of the first.
async function settle(page, gate) {
  const { COMPILED_API } = harness();
  for (let round = 0; round < 2; round++) {
    const marker = MARKER + ++gate.nextMarker;
    await page.evaluate((url) => fetch(url).catch(() => {}), COMPILED_API + marker);
    await until(() => gate.markers.has(marker) && gate.inflight === 0, 'the page\'s calls to settle');
  }
}

const until = (check, what, timeoutMs = 10000) => harness().waitUntil(check, what, timeoutMs);

module.exports = { SERVICE, GOOD_TOKEN, startLastfm, startRecordsService, signIn, routeToService, openOnService, advance, until };
