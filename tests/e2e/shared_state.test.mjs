// What the launcher's windows share, in the real launcher on the real vomlar-service: a result
// belongs to the wallet that earned it (kept across a switch of player and a restart while the
// service is down), and a name chosen in the main window reaches the overlay and the next game.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, waitFor, listWindows } from './lib/desktop.mjs';
import { launch, mainWindow, evaluate, pageReady, startReports, proxyTo, askPage } from './lib/launcher.mjs';
import { startFixtureSites } from './games/fixture-sites.mjs';

const BUILD = process.env.VOMLAR_BUILD_DIR || '';
process.env.VOMLAR_SERVICE ||= ['service/vomlar-service', 'vomlar-service'].map((p) => join(BUILD, p)).find((p) => existsSync(p)) || '';
process.env.VOMLAR_STAGE_WEB ||= join(BUILD, 'stage', 'web');
const require = createRequire(import.meta.url);
const { SERVICE, makeWallet, startUpstreams, startService, api, signInDirect } = require('../pages/launcher/friends-world.js');

let upstreams;
let service;
let front;
let sites;
// While `down`, the service's address answers 503 as a failing deployment would.
const gate = { down: false, posts: [] };
before(async () => {
  if (!SERVICE) return;
  upstreams = await startUpstreams();
  service = await startService(upstreams);
  const forward = proxyTo(service.origin);
  front = await startReports({
    forward: (req, res) => {
      // The page's post is preceded by a preflight, which is all a failing service sees of it.
      if (req.method !== 'GET' && req.url.startsWith('/api/scores')) gate.posts.push({ method: req.method, auth: req.headers.authorization, down: gate.down });
      if (!gate.down) return forward(req, res);
      res.writeHead(503, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
      res.end('{"error":"Down for maintenance."}');
    },
  });
  sites = await startFixtureSites();
});
after(async () => {
  await sites?.close();
  await front?.close();
  await service?.stop();
  await upstreams?.close();
});

const ask = (desktop, label, expression) => askPage(desktop, front, label, expression);
const keepSession = (desktop, who) => {
  mkdirSync(desktop.dataFolder, { recursive: true });
  writeFileSync(join(desktop.dataFolder, 'session.json'),
    JSON.stringify({ address: who.address, career: who.address, expiresAt: Date.now() + 12 * 3600e3, token: who.token }));
};
const waiting = (desktop) => {
  try {
    return JSON.parse(readFileSync(join(desktop.dataFolder, 'results.json'), 'utf8'));
  } catch {
    return [];
  }
};
const best = async (who) => (await api(service, '/scores?game=tanuki', { token: who.token })).json.me;

async function startSignedIn(desktop, who) {
  keepSession(desktop, who);
  const launcher = launch(desktop);
  const window = await mainWindow(desktop);
  await pageReady(desktop, front, 'main');
  await waitFor(async () => (await ask(desktop, 'main', 'wallet')) === who.address, { what: 'the kept session' });
  return { launcher, window };
}

async function play(desktop, label, key, title, host) {
  await ask(desktop, label, `(setGame('${key}'), document.getElementById('play').click(), true)`);
  await waitFor(async () => (await listWindows(desktop)).find((w) => w.title === title), { what: `the ${title} window` });
  return sites.report((r) => r.kind === 'document' && r.where === 'top' && r.host === host, `the ${title} page`);
}

test('a result earned while the service is down goes up under its own player, after a switch of player and a restart', { skip: !SERVICE && 'no vomlar-service binary' }, async () => {
  const alice = makeWallet('e2e-shared-alice');
  const bob = makeWallet('e2e-shared-bob');
  alice.token = await signInDirect(service, alice);
  bob.token = await signInDirect(service, bob);
  const desktop = await startDesktop();
  try {
    const { launcher } = await startSignedIn(desktop, alice);
    gate.down = true;
    await play(desktop, 'main', 'tanuki', 'Tanuki Sunset', '127.0.0.9:8443');
    await evaluate(desktop, 'game-tanuki', `window.__SHELL__.invoke('report_score', { result: { score: 1111 } })`);
    await waitFor(() => gate.posts.some((p) => p.down), { what: 'the post the failing service refused' });
    const [kept] = waiting(desktop);
    assert.equal(kept.owner, alice.address);
    assert.equal(kept.score, 1111);

    // Alice signs out and Bob signs in on the same launcher; the service comes back.
    await ask(desktop, 'main', '(logOut(), true)');
    await ask(desktop, 'main', `keepSession('${bob.address}', '${bob.token}', '').then(() => readShared()).then(() => wallet)`);
    gate.down = false;
    await ask(desktop, 'main', `(setGame('tanuki'), tab('highscores'), true)`);
    await new Promise((r) => setTimeout(r, 3000));
    assert.deepEqual(gate.posts.filter((p) => p.auth === 'Bearer ' + bob.token), [], 'nothing goes up under Bob');
    assert.equal(await best(bob), undefined);
    assert.deepEqual(waiting(desktop).map((r) => [r.id, r.owner]), [[kept.id, alice.address]]);

    // The launcher is killed and started again with Alice signed in: her result goes up, once.
    launcher.child.kill('SIGKILL');
    await launcher.exited;
    await waitFor(async () => !(await listWindows(desktop)).some((w) => w.title === 'VOMLAR'), { what: 'the launcher gone' });
    await startSignedIn(desktop, alice);
    const held = await waitFor(best.bind(null, alice), { what: 'Alice\'s result in the service' });
    assert.equal(held.score, 1111);
    assert.equal(held.games, 1);
    await waitFor(() => waiting(desktop).length === 0, { what: 'the result to stop waiting' });
    assert.equal(await best(bob), undefined);
    // Alice's board shows her run, once.
    await ask(desktop, 'main', `(setGame('tanuki'), tab('highscores'), true)`);
    const rows = await waitFor(async () => {
      const r = await ask(desktop, 'main', `[...document.querySelectorAll('#hs-board tbody tr.me')].map((r) => r.cells[2].textContent)`);
      return r.length ? r : null;
    }, { what: 'Alice\'s row on the board' });
    assert.deepEqual(rows, ['1,111']);
    if (process.env.VOMLAR_SCREENSHOT) await desktop.x('import', ['-window', 'root', process.env.VOMLAR_SCREENSHOT]);
  } finally {
    await desktop.stop();
  }
});

test('a name chosen in the main window reaches the overlay, and the game switched to from there', { skip: !SERVICE && 'no vomlar-service binary' }, async () => {
  const kilo = makeWallet('e2e-shared-kilo');
  upstreams.state.roster = [{ chain: 'robinhood', tokenId: 31, name: 'Kilo', owner: kilo.address }];
  upstreams.state.names = { eth: { [kilo.address]: 'kilo.eth' } };
  kilo.token = await signInDirect(service, kilo);
  const desktop = await startDesktop();
  try {
    await startSignedIn(desktop, kilo);
    await waitFor(async () => (await ask(desktop, 'main', 'displayName')) === 'Kilo', { what: 'the first operator name', timeout: 60000 });
    await play(desktop, 'main', 'mirelund', 'Mirelund', '127.0.0.2:8443');

    // Shift+Tab in the game brings the overlay up over it.
    const game = (await listWindows(desktop)).find((w) => w.title === 'Mirelund');
    await desktop.x('xdotool', ['windowactivate', '--sync', game.id]);
    await desktop.x('xdotool', ['key', '--clearmodifiers', 'shift+Tab']);
    await waitFor(async () => (await listWindows(desktop)).some((w) => w.title === 'VOMLAR overlay'), { what: 'the overlay window' });
    await pageReady(desktop, front, 'overlay');
    await waitFor(async () => (await ask(desktop, 'overlay', 'overlayVisible && displayName')) === 'Kilo', { what: 'the overlay with the name' });

    // The player chooses kilo.eth; the main window's Profile takes it from the service.
    assert.equal((await api(service, '/identity', { token: kilo.token, body: { use: 'eth', name: 'kilo.eth' } })).status, 200);
    await ask(desktop, 'main', `(show('profile'), true)`);
    await waitFor(async () => (await ask(desktop, 'main', 'displayName')) === 'kilo.eth', { what: 'the new name in the main window' });
    // The overlay hears it without being shown again.
    await waitFor(async () => (await ask(desktop, 'overlay', 'displayName')) === 'kilo.eth', { what: 'the new name in the overlay' });
    assert.equal(await ask(desktop, 'overlay', `document.getElementById('wallet-btn').textContent`), 'kilo.eth');

    // From the overlay the player switches to Smash Royale, which takes the player's name.
    await ask(desktop, 'overlay', `(setGame('smashroyale'), document.getElementById('play').click(), true)`);
    await waitFor(async () => !(await ask(desktop, 'overlay', `document.getElementById('confirm').hidden`)), { what: 'the switch question' });
    await ask(desktop, 'overlay', `(document.getElementById('confirm-yes').click(), true)`);
    const page = await sites.report((r) => r.kind === 'document' && r.where === 'top' && r.host === '127.0.0.8:8443', 'the Smash Royale page');
    assert.deepEqual(page.player, { name: 'kilo.eth' });
  } finally {
    await desktop.stop();
  }
});
