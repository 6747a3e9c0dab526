// Leaderboards and playtime in the real launcher against the real vomlar-service: a board game
// on its fixture site reports a result, the main window posts it and draws it on the board; the
// game kept open across two beats adds to the player's playtime, and the library's bar shows it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { mkdirSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, waitFor, listWindows } from './lib/desktop.mjs';
import { launch, mainWindow, evaluate, pageReady, startReports, proxyTo, askPage } from './lib/launcher.mjs';
import { startFixtureSites } from './games/fixture-sites.mjs';

const require = createRequire(import.meta.url);
const { startRecordsService, signIn } = require('../pages/launcher/records.js');

const SERVICE_BIN = ['service/vomlar-service', 'bin/vomlar-service', 'vomlar-service']
  .map((p) => join(process.env.VOMLAR_BUILD_DIR || '', p)).find((p) => existsSync(p));

let service;
let front;
let sites;
before(async () => {
  service = await startRecordsService({ binary: SERVICE_BIN });
  front = await startReports({ forward: proxyTo(service.origin) });
  sites = await startFixtureSites();
});
after(async () => {
  await sites?.close();
  await front?.close();
  await service?.stop();
});

const ask = (desktop, label, expression) => askPage(desktop, front, label, expression);

test('a board game\'s result reaches the board and the service; an open game adds playtime shown on the bar', { skip: !SERVICE_BIN && 'no vomlar-service in the build' }, async () => {
  const me = await signIn(service, 'e2e-board');
  const desktop = await startDesktop();
  try {
    // A kept session: the launcher starts signed in.
    mkdirSync(desktop.dataFolder, { recursive: true });
    const expiresAt = Date.now() + 12 * 3600e3;
    writeFileSync(join(desktop.dataFolder, 'session.json'), JSON.stringify({ address: me.address, career: me.career, expiresAt, token: me.token }));
    launch(desktop);
    await mainWindow(desktop);
    await pageReady(desktop, front, 'main');
    await waitFor(async () => (await ask(desktop, 'main', 'wallet')) === me.address, { what: 'the kept session' });

    // The player opens Tanuki Sunset's Highscores and plays from the library.
    await ask(desktop, 'main', `(setGame('tanuki'), tab('highscores'), document.getElementById('hs-board').textContent)`);
    await waitFor(async () => (await ask(desktop, 'main', `document.getElementById('hs-board').textContent`)).startsWith('No scores yet.'),
      { what: 'the empty board' });
    await ask(desktop, 'main', `(document.getElementById('play').click(), true)`);
    await waitFor(async () => (await listWindows(desktop)).find((w) => w.title === 'Tanuki Sunset'), { what: 'the game window' });
    await sites.report((r) => r.kind === 'document' && r.where === 'top' && r.host === '127.0.0.9:8443', 'the game page');

    // The game reports a finished run the way its site script does.
    await evaluate(desktop, 'game-tanuki', `window.__SHELL__.invoke('report_score', { result: { score: 4321.6, kills: 'n/a' } })`);
    const held = await waitFor(async () => {
      const board = await service.call('/scores?game=tanuki', { token: me.token });
      return board.json && board.json.me ? board.json : null;
    }, { what: 'the service to hold the result' });
    assert.equal(held.me.score, 4321);
    assert.equal(held.me.games, 1);
    const row = await waitFor(async () => {
      const rows = await ask(desktop, 'main', `[...document.querySelectorAll('#hs-board tbody tr')].map((r) => [r.className, ...[...r.cells].map((c) => c.textContent)])`);
      return rows.length ? rows : null;
    }, { what: 'the board in the main window' });
    assert.deepEqual(row, [['me', '1', held.top[0].name, '4,321']]);

    // Playtime: the first beat comes within 15 s of the game opening. Then the page's clock is
    // moved a minute on, so the next check beats again while the game is still open.
    const beats = async () => (await service.call('/playtime', { token: me.token })).json.games.tanuki;
    await ask(desktop, 'main', `(setGame('tanuki'), tab('overview'), true)`);
    await new Promise((r) => setTimeout(r, 16000));
    await ask(desktop, 'main', `(() => { const real = Date.now; Date.now = () => real() + 61000; return true; })()`);
    const played = await waitFor(async () => {
      const t = await beats();
      return t.mine >= 1 ? t : null;
    }, { what: 'playtime in the service', timeout: 40000 });
    assert.ok(played.mine < 60, JSON.stringify(played));
    assert.equal(played.players, 1);
    await waitFor(async () => (await ask(desktop, 'main', `document.getElementById('pt-mine').textContent`)) === 'Under a minute',
      { what: 'the bar to show the playtime' });
    assert.equal(await ask(desktop, 'main', `document.getElementById('pt-all').textContent`), 'Under a minute · 1 player');
    assert.equal(await ask(desktop, 'main', `document.getElementById('stat-mine').hidden`), false);

    // Back in the library with the board on screen, for the person reviewing the change.
    if (process.env.VOMLAR_SCREENSHOT) {
      await ask(desktop, 'main', `(tab('highscores'), window.__SHELL__.invoke('exit_game'), true)`);
      await waitFor(async () => !(await listWindows(desktop)).some((w) => w.title === 'Tanuki Sunset'), { what: 'the game to close' });
      await new Promise((r) => setTimeout(r, 1500));
      await desktop.x('import', ['-window', 'root', process.env.VOMLAR_SCREENSHOT]);
    }
  } finally {
    await desktop.stop();
  }
});
