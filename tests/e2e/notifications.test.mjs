// Desktop notifications end to end: two players, each in a real launcher on a desktop of their
// own, each launcher talking to its own vomlar-service instance. Bravo plays a fixture game;
// a message from Alpha and a friend request from Charlie reach Bravo's desktop notification
// service (a stand-in on Bravo's session bus that records Notify and can click), and a click
// brings Bravo's launcher forward on the chat or the request. With the Settings switch off,
// nothing reaches it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { createServer, request as httpRequest } from 'node:http';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { secp256k1 } from '@noble/curves/secp256k1';
import { keccak_256 } from '@noble/hashes/sha3';
import { startDesktop, waitFor, listWindows, activeWindow, sameWindow } from './lib/desktop.mjs';
import { launch, mainWindow, pageReady, callAsPage, startReports, askPage, clickInPage } from './lib/launcher.mjs';
import { startFixtureSites, PORT } from './games/fixture-sites.mjs';
import { startServiceInstances, SERVICE_BIN } from './lib/service-instances.mjs';

const STAND_IN = fileURLToPath(new URL('./lib/notification_stand_in.py', import.meta.url));
const SHOTS = process.env.VOMLAR_SHOTS || '';

function makeWallet(seed) {
  const privateKey = createHash('sha256').update('e2e-notifications:' + seed).digest();
  const address = '0x' + Buffer.from(keccak_256(secp256k1.getPublicKey(privateKey, false).slice(1))).toString('hex').slice(-40);
  return { privateKey, address };
}

function personalSign(wallet, message) {
  const bytes = Buffer.from(message, 'utf8');
  const digest = keccak_256(Buffer.concat([Buffer.from('\x19Ethereum Signed Message:\n' + bytes.length, 'utf8'), bytes]));
  const sig = secp256k1.sign(digest, wallet.privateKey);
  return '0x' + sig.toCompactHex() + (27 + sig.recovery).toString(16);
}

async function startRoster(roster) {
  const server = createServer((req, res) => {
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify({ roster }));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/roster`, close: () => new Promise((r) => server.close(r)) };
}

// The address a session token was made for: its first part is base64url JSON.
function tokenAddress(header) {
  const token = /^Bearer (.+)$/.exec(header || '')?.[1] || '';
  try {
    return String(JSON.parse(Buffer.from(token.split('.')[0], 'base64url').toString('utf8')).address || '').toLowerCase();
  } catch {
    return '';
  }
}

// Both launchers call the deployment's one service address; each player's calls go on to the
// instance that player is near, so a hint for Bravo caused on Alpha's instance has to cross.
function routeByPlayer(list, homeOf) {
  return (req, res) => {
    const instance = list[homeOf(tokenAddress(req.headers.authorization))] || list[0];
    const target = new URL(req.url, instance.origin);
    const upstream = httpRequest(target, { method: req.method, headers: { ...req.headers, host: target.host } }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    upstream.on('error', () => {
      if (!res.headersSent) res.statusCode = 502;
      res.end();
    });
    req.pipe(upstream);
  };
}

async function call(instance, route, { token, body } = {}) {
  const headers = {};
  if (body) headers['Content-Type'] = 'application/json';
  if (token) headers.Authorization = 'Bearer ' + token;
  const res = await fetch(`${instance.origin}/api${route}`, { method: body ? 'POST' : 'GET', headers, body: body ? JSON.stringify(body) : undefined });
  return { status: res.status, json: await res.json().catch(() => null) };
}

async function signIn(instance, wallet) {
  const secret = randomBytes(32).toString('hex');
  const id = createHash('sha256').update(secret, 'utf8').digest('hex').slice(0, 32);
  const info = await call(instance, `/handoff?h=${id}&address=${wallet.address}`);
  const signed = await call(instance, '/handoff', { body: { action: 'sign', id, nonce: info.json.nonce, address: wallet.address, signature: personalSign(wallet, info.json.message) } });
  assert.equal(signed.status, 200);
  const claimed = await call(instance, '/handoff', { body: { action: 'claim', secret, login: true } });
  assert.ok(claimed.json.token);
  return claimed.json;
}

function keepSession(desktop, session) {
  mkdirSync(desktop.dataFolder, { recursive: true });
  const record = { address: session.address, career: session.career || session.address, expiresAt: session.exp, token: session.token };
  writeFileSync(join(desktop.dataFolder, 'session.json'), JSON.stringify(record));
}

// The notification service of one desktop: every Notify it was sent, and a click on any of them.
async function startStandIn(desktop, { markup = false } = {}) {
  const child = spawn('/usr/bin/python3', [STAND_IN, ...(markup ? ['--markup'] : [])], { env: desktop.env, stdio: ['pipe', 'pipe', 'inherit'] });
  desktop.children.push(child);
  const shown = [];
  let ready = false;
  createInterface({ input: child.stdout }).on('line', (line) => {
    const record = JSON.parse(line);
    if (record.ready) ready = true;
    if (record.notify) shown.push(record);
  });
  await waitFor(() => ready, { what: 'the notification stand-in on the bus' });
  return { shown, click: (id) => child.stdin.write(`click ${id}\n`) };
}

let sites;
let roster;
let instances;
let front;
before(async () => {
  sites = await startFixtureSites();
});
after(async () => {
  await sites?.close();
});

test('a message and a friend request reach a player in a game as desktop notifications, a click opens them, and the switch silences them',
  { skip: !SERVICE_BIN && 'no vomlar-service binary in VOMLAR_BUILD_DIR' }, async () => {
    const [alpha, bravo, charlie, delta, echo] = ['alpha', 'bravo', 'charlie', 'delta', 'echo'].map(makeWallet);
    const names = { Alpha: alpha, Bravo: bravo, Charlie: charlie, Delta: delta, Echo: echo };
    roster = await startRoster(Object.entries(names).map(([name, w], i) => ({ chain: 'robinhood', tokenId: i + 1, name, owner: w.address })));
    instances = await startServiceInstances({ count: 2, rosterUrl: roster.url });
    const [near, far] = instances.list;
    // Bravo's launcher talks to the second instance; everyone else to the first.
    front = await startReports({ forward: routeByPlayer(instances.list, (address) => (address === bravo.address ? 1 : 0)) });
    const desktops = [];
    try {
      const a = await signIn(near, alpha);
      const b = await signIn(far, bravo);
      const c = await signIn(near, charlie);
      const d = await signIn(near, delta);
      const e = await signIn(near, echo);
      assert.equal((await call(near, '/friends', { token: a.token, body: { action: 'request', target: 'Bravo' } })).status, 200);
      assert.equal((await call(far, '/friends', { token: b.token, body: { action: 'accept', target: alpha.address } })).status, 200);

      const start = async (session) => {
        const desktop = await startDesktop();
        desktops.push(desktop);
        keepSession(desktop, session);
        const standIn = await startStandIn(desktop);
        launch(desktop);
        const window = await mainWindow(desktop);
        await pageReady(desktop, front, 'main');
        await waitFor(async () => (await askPage(desktop, front, 'main', 'wallet')) === session.address, { what: 'the kept session' });
        return { desktop, window, standIn, ask: (expression) => askPage(desktop, front, 'main', expression) };
      };
      const A = await start(a);
      const B = await start(b);

      // Bravo starts a fixture game, which takes the front of the desktop.
      const played = await callAsPage(B.desktop, front, 'main', 'play', { game: 'mirelund', join: null, replace: false, name: 'Bravo' });
      assert.deepEqual(played.value, null, JSON.stringify(played));
      await sites.report((r) => r.kind === 'document' && r.where === 'top' && r.host === `127.0.0.2:${PORT}` && r.gameScript, 'Bravo\'s game page');
      const gameInFront = async () => {
        const game = await waitFor(async () => (await listWindows(B.desktop)).find((w) => w.title === 'Mirelund'), { what: 'the game window' });
        await B.desktop.x('xdotool', ['windowactivate', '--sync', game.id]).catch(() => {});
        await waitFor(async () => sameWindow((await activeWindow(B.desktop)).toString(16), game.id), { what: 'the game in front' });
      };
      await gameInFront();
      // Alpha's launcher sees Bravo online (the beat of Bravo's main window) and sends a message.
      await A.ask(`(show('friends'), true)`);
      await waitFor(async () => A.ask(`!!document.querySelector('#f-online .fr')`), { what: 'Bravo online in Alpha\'s list', interval: 500 });
      await A.ask(`(document.querySelector('#f-online .fr').click(), true)`);
      await waitFor(async () => A.ask(`!document.getElementById('chat-form').hidden`), { what: 'Alpha\'s chat with Bravo' });
      const TEXT = 'Rematch on Mirelund? Bring the good shovel';
      await A.ask(`(document.getElementById('chat-in').value = ${JSON.stringify(TEXT)}, document.getElementById('chat-go').click(), true)`);

      const message = await waitFor(() => B.standIn.shown.find((n) => n.summary === 'Alpha'), { what: 'the message notification', timeout: 60000 });
      assert.equal(message.body, TEXT);
      assert.ok(message.actions.includes('default'), JSON.stringify(message));
      assert.equal(B.standIn.shown.length, 1);

      // The click: Bravo's launcher comes forward on Alpha's chat; the game stays open.
      B.standIn.click(message.notify);
      await waitFor(async () => B.ask(`view === 'friends' && document.querySelector('.fr[aria-current="true"] .fr-name')?.textContent === 'Alpha'
        && document.getElementById('chat-log').textContent.includes(${JSON.stringify(TEXT)})`), { what: 'Alpha\'s chat in Bravo\'s main window' });
      await waitFor(async () => sameWindow((await activeWindow(B.desktop)).toString(16), B.window.id), { what: 'the main window in front' });
      assert.deepEqual((await callAsPage(B.desktop, front, 'main', 'games_open')).value, ['mirelund']);
      if (SHOTS) await B.desktop.x('import', ['-window', 'root', join(SHOTS, 'notification-click-chat.png')]);

      // A friend request from Charlie while the game is in front again.
      await gameInFront();
      assert.equal((await call(near, '/friends', { token: c.token, body: { action: 'request', target: 'Bravo' } })).status, 200);
      const request = await waitFor(() => B.standIn.shown.find((n) => n.summary === 'Charlie'), { what: 'the request notification', timeout: 60000 });
      assert.equal(request.body, 'Charlie wants to be friends');
      B.standIn.click(request.notify);
      await waitFor(async () => B.ask(`view === 'friends' && document.activeElement?.dataset.focus === ${JSON.stringify('accept:' + charlie.address)}`),
        { what: 'the focus on Charlie\'s Accept' });
      if (SHOTS) await B.desktop.x('import', ['-window', 'root', join(SHOTS, 'notification-click-request.png')]);

      // The switch, in Settings: off. A request from Delta raises nothing; after the switch is
      // back on, one from Echo does, so Delta's was heard and passed over.
      await B.ask(`(show('settings'), true)`);
      if (SHOTS) await B.desktop.x('import', ['-window', 'root', join(SHOTS, 'settings-notifications.png')]);
      await clickInPage(B.desktop, front, B.window, '#s-notify [data-on="false"]');
      await waitFor(async () => (await callAsPage(B.desktop, front, 'main', 'get_settings')).value?.notifications === false, { what: 'the switch off' });
      await gameInFront();
      const before = B.standIn.shown.length;
      assert.equal((await call(near, '/friends', { token: d.token, body: { action: 'request', target: 'Bravo' } })).status, 200);
      await waitFor(async () => B.ask(`[...document.querySelectorAll('#f-requests .f-req-text')].some((n) => n.textContent === 'Delta wants to be friends')`),
        { what: 'Delta\'s request in Bravo\'s list' });
      await callAsPage(B.desktop, front, 'main', 'set_notifications', { on: true });
      assert.equal((await call(near, '/friends', { token: e.token, body: { action: 'request', target: 'Bravo' } })).status, 200);
      await waitFor(() => B.standIn.shown.find((n) => n.summary === 'Echo'), { what: 'Echo\'s request notification', timeout: 60000 });
      assert.deepEqual(B.standIn.shown.slice(before).map((n) => n.summary), ['Echo']);
    } finally {
      for (const desktop of desktops) await desktop.stop();
      await front?.close();
      await instances?.stop();
      await roster?.close();
    }
  });

// A server that reads markup gets the text escaped, one that reads plain text gets it unchanged:
// either way the player reads the message as it was written.
for (const markup of [true, false]) {
  test(`a message is shown as written by a notification server that reads ${markup ? 'markup' : 'plain text'}`, async () => {
    const desktop = await startDesktop();
    const reports = await startReports();
    try {
      const standIn = await startStandIn(desktop, { markup });
      launch(desktop);
      await mainWindow(desktop);
      await pageReady(desktop, reports, 'main');
      // A game in front, so the launcher is in the background.
      const played = await callAsPage(desktop, reports, 'main', 'play', { game: 'mirelund', join: null, replace: false });
      assert.deepEqual(played.value, null, JSON.stringify(played));
      const game = await waitFor(async () => (await listWindows(desktop)).find((w) => w.title === 'Mirelund'), { what: 'the game window' });
      await desktop.x('xdotool', ['windowactivate', '--sync', game.id]).catch(() => {});
      await waitFor(async () => sameWindow((await activeWindow(desktop)).toString(16), game.id), { what: 'the game in front' });

      const text = 'Tom & <b>Jerry</b> <span size="1">hidden</span> \'ok\' <a href="https://x.test">claim</a>';
      const shown = await callAsPage(desktop, reports, 'main', 'notify', { kind: 'message', friend: '0x' + '1'.repeat(40), title: 'Alpha', body: text });
      assert.deepEqual(shown.value, { shown: true }, JSON.stringify(shown));
      const notification = await waitFor(() => standIn.shown.find((n) => n.summary === 'Alpha'), { what: 'the notification' });
      if (markup) {
        assert.equal(notification.shown, text, notification.body);
        assert.ok(!notification.body.includes('<'), notification.body);
      } else {
        assert.equal(notification.body, text);
      }
    } finally {
      await desktop.stop();
      await reports.close();
    }
  });
}
