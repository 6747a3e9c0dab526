// Two players, each in a real launcher on a desktop of their own, both on one real vomlar-service.
// One opens a fixture game and enters a room; the other's Friends view shows it, and a real click
// on Join opens that game in a window of its own on the room's join address.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { createServer } from 'node:http';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { secp256k1 } from '@noble/curves/secp256k1';
import { keccak_256 } from '@noble/hashes/sha3';
import { startDesktop, waitFor } from './lib/desktop.mjs';
import { launch, mainWindow, evaluate, pageReady, callAsPage, startReports, proxyTo, askPage, clickInPage } from './lib/launcher.mjs';
import { startFixtureSites, PORT } from './games/fixture-sites.mjs';
import { SERVICE_BIN, startServiceInstance } from './lib/service-instances.mjs';

function makeWallet(seed) {
  const privateKey = createHash('sha256').update('e2e-friends:' + seed).digest();
  const address = '0x' + Buffer.from(keccak_256(secp256k1.getPublicKey(privateKey, false).slice(1))).toString('hex').slice(-40);
  return { privateKey, address };
}

function personalSign(wallet, message) {
  const bytes = Buffer.from(message, 'utf8');
  const digest = keccak_256(Buffer.concat([Buffer.from('\x19Ethereum Signed Message:\n' + bytes.length, 'utf8'), bytes]));
  const sig = secp256k1.sign(digest, wallet.privateKey);
  return '0x' + sig.toCompactHex() + (27 + sig.recovery).toString(16);
}

let service; // { port, stop }
let front; // the server on the deployment's service address: reports, and everything else passed on
let upstream;
let sites;

// The roster the service reads the players' GRAVEPIT names from.
async function startRoster(roster) {
  const server = createServer((req, res) => {
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify({ roster }));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/roster`, close: () => new Promise((r) => server.close(r)) };
}

function startService(rosterUrl) {
  return startServiceInstance({
    token_secret: 'e2e-friends-secret-0123456789abcdef0123456789abcdef', rate_per_address: 0, rate_per_token: 0,
    log_requests: false, upstreams: { operators: [rosterUrl] },
  });
}

async function api(route, { token, body } = {}) {
  const headers = {};
  if (body) headers['Content-Type'] = 'application/json';
  if (token) headers.Authorization = 'Bearer ' + token;
  const res = await fetch(`http://127.0.0.1:${service.port}/api${route}`, { method: body ? 'POST' : 'GET', headers, body: body ? JSON.stringify(body) : undefined });
  return { status: res.status, json: await res.json().catch(() => null) };
}

// The hand-off as the launcher and the browser page make it, for a player signed in before the test.
async function signIn(wallet) {
  const secret = randomBytes(32).toString('hex');
  const id = createHash('sha256').update(secret, 'utf8').digest('hex').slice(0, 32);
  const info = await api(`/handoff?h=${id}&address=${wallet.address}`);
  const signed = await api('/handoff', { body: { action: 'sign', id, nonce: info.json.nonce, address: wallet.address, signature: personalSign(wallet, info.json.message) } });
  assert.equal(signed.status, 200);
  const claimed = await api('/handoff', { body: { action: 'claim', secret, login: true } });
  assert.ok(claimed.json.token);
  return claimed.json;
}

// The launcher keeps the session in its data folder; a launcher started on it is signed in.
function keepSession(desktop, session) {
  mkdirSync(desktop.dataFolder, { recursive: true });
  const record = { address: session.address, career: session.career || session.address, expiresAt: session.exp, token: session.token };
  writeFileSync(join(desktop.dataFolder, 'session.json'), JSON.stringify(record));
}

const ask = (desktop, label, expression) => askPage(desktop, front, label, expression);

async function startLauncher(session) {
  const desktop = await startDesktop();
  keepSession(desktop, session);
  launch(desktop);
  const window = await mainWindow(desktop);
  await waitFor(async () => (await pageReady(desktop, front, 'main')) === 'vomlar-app://localhost/index.html', { what: 'the launcher page' });
  await waitFor(async () => (await ask(desktop, 'main', 'wallet')) === session.address, { what: 'the kept session' });
  return { desktop, window };
}

before(async () => {
  if (!SERVICE_BIN) return;
  sites = await startFixtureSites();
});
after(async () => {
  await sites?.close();
});

test('a friend\'s room in a launcher game shows in the Friends view, and Join opens the game on that room', { skip: !SERVICE_BIN && 'no vomlar-service binary in VOMLAR_BUILD_DIR' }, async () => {
  const alpha = makeWallet('alpha');
  const bravo = makeWallet('bravo');
  upstream = await startRoster([
    { chain: 'robinhood', tokenId: 1, name: 'Alpha', owner: alpha.address },
    { chain: 'robinhood', tokenId: 2, name: 'Bravo', owner: bravo.address },
  ]);
  service = await startService(upstream.url);
  front = await startReports({ forward: proxyTo(`http://127.0.0.1:${service.port}`) });
  const desktops = [];
  try {
    const a = await signIn(alpha);
    const b = await signIn(bravo);
    assert.equal((await api('/friends', { token: a.token, body: { action: 'request', target: 'Bravo' } })).status, 200);
    assert.equal((await api('/friends', { token: b.token, body: { action: 'accept', target: alpha.address } })).status, 200);

    // Alpha opens Mirelund and enters a room; the game's own page reports it as Mirelund does.
    const first = await startLauncher(a);
    desktops.push(first.desktop);
    const played = await callAsPage(first.desktop, front, 'main', 'play', { game: 'mirelund', join: null, replace: false, name: 'Alpha' });
    assert.deepEqual(played.value, null, JSON.stringify(played));
    await sites.report((r) => r.kind === 'document' && r.where === 'top' && r.host === `127.0.0.2:${PORT}` && r.gameScript, 'alpha\'s Mirelund page');
    const ROOM = 'e2e-room_42';
    await evaluate(first.desktop, 'game-mirelund', `window.__vomlarRoom(${JSON.stringify(ROOM)})`);
    // Alpha's main window sends the room with its next beat; showing the Friends view sends one at once.
    await waitFor(async () => {
      await ask(first.desktop, 'main', `(show('friends'), true)`);
      const seen = (await api('/friends', { token: b.token })).json.friends.find((f) => f.address === alpha.address);
      return seen && seen.presence && seen.presence.room === ROOM ? seen : null;
    }, { what: 'alpha\'s presence with the room', interval: 1000 });

    // Bravo's launcher: the Friends view, opened with a real click on the navigation.
    const second = await startLauncher(b);
    desktops.push(second.desktop);
    const { desktop, window } = second;
    await desktop.x('xdotool', ['windowactivate', '--sync', window.id]);
    const clickOn = (selector) => clickInPage(desktop, front, window, selector);
    await clickOn('#nav-friends');
    const row = await waitFor(async () => {
      const seen = await ask(desktop, 'main', `[...document.querySelectorAll('#f-online .fr-row')].map((r) => ({
        name: r.querySelector('.fr-name').textContent, status: r.querySelector('.fr-status').textContent,
        join: r.querySelector('.fr-join') ? r.querySelector('.fr-join').title : null }))`);
      return seen && seen.length ? seen[0] : null;
    }, { what: 'alpha in bravo\'s online list', interval: 500 });
    assert.deepEqual(row, { name: 'Alpha', status: 'Playing Mirelund · Open world', join: "Join Alpha's world" });
    assert.equal(await ask(desktop, 'main', `view`), 'friends');
    if (process.env.VOMLAR_SCREENSHOT) await desktop.x('import', ['-window', 'root', process.env.VOMLAR_SCREENSHOT]);

    await clickOn('#f-online .fr-join');
    const joined = await sites.report((r) => r.kind === 'document' && r.where === 'top' && r.host === `127.0.0.2:${PORT}` && r.href.includes('join='),
      'Mirelund opened on the room');
    assert.equal(new URL(joined.href).pathname, '/mirelund/');
    assert.equal(new URL(joined.href).searchParams.get('join'), ROOM);
    assert.deepEqual(joined.player, { name: 'Bravo' }, 'the game gets the joining player\'s name');
    // The game window is Bravo's own.
    assert.deepEqual(await callAsPage(desktop, front, 'main', 'games_open').then((r) => r.value), ['mirelund']);
    assert.equal(await ask(desktop, 'main', `document.getElementById('f-msg').textContent`), '');
  } finally {
    for (const d of desktops) await d.stop();
    await front?.close();
    await service?.stop();
    await upstream?.close();
  }
});
