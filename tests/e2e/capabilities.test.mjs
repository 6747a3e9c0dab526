// The access policy on the real launcher: every command of the command table, called from every
// kind of window (main, overlay, game, program window, remix, lastfm) showing every kind of
// page (the launcher's own pages, each game site, a foreign HTTPS site, Last.fm, plain HTTP on a
// game host, and a cross-origin frame inside the pages whose top document has rights), is allowed
// or refused exactly as the policy's capabilities below say. One launcher start for the whole table.
//
// Calls use harmless arguments: a command that takes arguments gets a mistyped one, so an
// allowed call stops at the argument check ("Invalid argument ...") and a refused one never
// gets that far ("Not permitted ..."). Commands without arguments only read, or are undone
// (toggle_overlay is called twice), or run last (exit_game).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, waitFor } from './lib/desktop.mjs';
import { launch, mainWindow, startReports, callAsPage, pageReady, evaluate, LAUNCHER_PAGE } from './lib/launcher.mjs';
import { startCapabilitySites, RUN_CALLS, PORT, HTTP_PORT } from './capability-sites.mjs';

// The policy, as the product defines it: which windows, which pages and which commands.
const LAUNCHER_COMMANDS = ['play', 'exit_game', 'games_open', 'toggle_overlay', 'game_rooms', 'connect_remix',
  'connect_lastfm', 'session', 'set_session', 'clear_session', 'shared', 'set_name', 'set_lastfm', 'pending_results',
  'settle_result', 'get_settings', 'set_display', 'set_notifications', 'set_language'];
const GAME_PAGE_COMMANDS = ['report_score', 'set_fullscreen', 'set_room', 'toggle_overlay', 'set_remix'];
const CAPABILITIES = [
  { name: 'launcher', windows: ['main', 'overlay'], local: true, gameOrigins: [], commands: LAUNCHER_COMMANDS },
  { name: 'game pages', windows: ['game'], local: true, gameOrigins: [1, 2, 3, 4, 5, 6, 7, 8, 9], commands: GAME_PAGE_COMMANDS },
  { name: 'Remix sign-in', windows: ['remix'], local: true, gameOrigins: [4], commands: ['set_remix'] },
  // One window decides which desktop notifications to raise: the main window's page.
  { name: 'desktop notifications', windows: ['main'], local: true, gameOrigins: [], commands: ['notify'] },
];

function expected(windowKind, origin, command) {
  if (origin.where === 'frame') return 'not permitted';
  const allowed = CAPABILITIES.some((c) => c.commands.includes(command) && c.windows.includes(windowKind)
    && ((origin.kind === 'local' && c.local) || (origin.kind === 'game' && c.gameOrigins.includes(origin.n))));
  return allowed ? 'allowed' : 'not permitted';
}

// The test deployment's hosts for the nine game origins, in the policy's order, and the games
// each one serves.
const GAME_ORIGINS = {
  1: '127.0.0.2', // the flagship game's site, web-prefixed host
  2: '127.0.0.3', // the flagship game's site, bare domain
  3: '127.0.0.4', // The Sandbox's game studio
  4: '127.0.0.5', // Remix
  5: '127.0.0.7', // the studio of Scrapyard Shutdown and Last Run
  6: '127.0.0.8', // Super Smash Royale
  7: '127.0.0.9', // itch's host for HTML games
  8: '127.0.0.10', // Apollo FTW Moonbase
  9: '127.0.0.11', // Cambria lobby
};
const GAMES = [
  ['gravepit', 1], ['mirelund', 1], ['mars', 3], ['terra', 3], ['squadron', 4], ['smallfries', 4], ['scrapyard', 5],
  ['lastrun', 5], ['smashroyale', 6], ['apostate', 7], ['moonbase', 8], ['cambria', 9], ['tanuki', 7],
];
const LASTFM_HOST = '127.0.0.12';
const FOREIGN_HOST = '127.0.0.14';

const ORIGINS = {
  local: { kind: 'local' },
  ...Object.fromEntries(Object.keys(GAME_ORIGINS).map((n) => [`game${n}`, { kind: 'game', n: +n, base: `https://${GAME_ORIGINS[n]}:${PORT}` }])),
  foreign: { kind: 'foreign', base: `https://${FOREIGN_HOST}:${PORT}` },
  lastfm: { kind: 'lastfm', base: `https://${LASTFM_HOST}:${PORT}` },
  http: { kind: 'http', base: `http://${GAME_ORIGINS[7]}:${HTTP_PORT}` },
};
const REMOTE = Object.keys(ORIGINS).filter((o) => o !== 'local');
// Remote pages that also hold a cross-origin frame, besides the games' own pages.
const FRAMED = new Set(['game4', 'game7']);

// The command table as the launcher has it, read from its source so that a new command cannot
// be missed here.
function commandTable() {
  const source = readFileSync(join(process.env.VOMLAR_SOURCE_DIR, 'src/core/commands.cpp'), 'utf8');
  return [...source.matchAll(/Command \{ "(\w+)", Runs::/g)].map((m) => m[1]);
}

// Harmless calls of each command. `checked`: an allowed call must fail on its argument.
const CALLS = {
  play: { args: [{ game: 1 }], checked: true },
  games_open: { args: [{}] },
  toggle_overlay: { args: [{}, {}] },
  game_rooms: { args: [{}] },
  set_room: { args: [{ code: 1 }], checked: true },
  report_score: { args: [{}], checked: true },
  set_remix: { args: [{ connected: 'yes', done: false }], checked: true },
  connect_remix: { args: [{}] },
  connect_lastfm: { args: [{ url: 1 }], checked: true },
  session: { args: [{}] },
  set_session: { args: [{ token: 't', address: '0xab', career: 'c' }], checked: true },
  clear_session: { args: [{}] },
  shared: { args: [{}] },
  set_name: { args: [{ address: '0xab', name: 'x', since: 'now' }], checked: true },
  set_lastfm: { args: [{ address: '0xab', linked: 'yes', user: 'u' }], checked: true },
  pending_results: { args: [{}] },
  settle_result: { args: [{ id: 1 }], checked: true },
  get_settings: { args: [{}] },
  set_display: { args: [{ fullscreen: 'true' }], checked: true },
  set_notifications: { args: [{ on: 'yes' }], checked: true },
  set_language: { args: [{ language: 5 }], checked: true },
  notify: { args: [{ kind: 1 }], checked: true },
  set_fullscreen: { args: [{ on: 'yes' }], checked: true },
  // Last: from the launcher's windows it really leaves the game.
  exit_game: { args: [{}] },
};

// Events sent to every window that the events test sets off.
const EVENTS = ['vomlar://remix', 'vomlar://lastfm-token'];

function classify(outcome) {
  if (outcome.unreachable) return 'not permitted';
  if (outcome.timeout) return 'no answer';
  if (typeof outcome.error === 'string' && /^Not permitted/.test(outcome.error)) return 'not permitted';
  if (typeof outcome.error === 'string' && /^Unknown command/.test(outcome.error)) return 'unknown command';
  return 'allowed';
}

let reports;
let sites;
let commands;
let calls;
before(async () => {
  commands = commandTable();
  const order = Object.keys(CALLS);
  calls = [...commands].sort((a, b) => order.indexOf(a) - order.indexOf(b))
    .flatMap((name) => (CALLS[name]?.args ?? []).map((args) => ({ name, args })));
  reports = await startReports();
  sites = await startCapabilitySites(calls, EVENTS);
});
after(async () => {
  await sites?.close();
  await reports?.close();
});

test('the command table is the one the policy covers, and each command has a harmless call', () => {
  assert.deepEqual([...commands].sort(), Object.keys(CALLS).sort());
  const covered = new Set(CAPABILITIES.flatMap((c) => c.commands));
  assert.deepEqual(commands.filter((c) => !covered.has(c)), []);
});

test('every command from every window and every kind of page is allowed or refused as the policy says', async () => {
  const desktop = await startDesktop();
  const rows = [];
  // Outcomes of one cell, top document or frame, into the table.
  const record = (label, windowKind, originName, report) => {
    for (const outcome of report.outcomes) {
      rows.push({ window: label, windowKind, origin: originName, where: report.where, command: outcome.name, outcome });
    }
  };
  const runner = (cell) => `(async () => { ${RUN_CALLS}
    const shell = window.__SHELL__;
    const invoke = (name, args) => shell ? shell.invoke(name, args) : Promise.reject({ unreachable: 'no bridge' });
    const outcomes = await runCalls(${JSON.stringify(calls)}, invoke);
    fetch(${JSON.stringify(reports.url)}, { method: 'POST', body: JSON.stringify({ id: ${JSON.stringify(cell)}, where: 'top', outcomes }) });
  })()`;
  const localCell = async (label, windowKind) => {
    const cell = `${label}@local`;
    await evaluate(desktop, label, `location.href = ${JSON.stringify(LAUNCHER_PAGE)}`);
    await pageReady(desktop, reports, label);
    const report = reports.expect(cell, 60000);
    await evaluate(desktop, label, runner(cell));
    record(label, windowKind, 'local', await report);
  };
  // `open(url)` shows the page some other way than by navigating the window; `cell` names a
  // page whose address the test does not choose.
  const remoteCell = async (label, windowKind, originName, { open, cell, path = '/matrix' } = {}) => {
    const framed = FRAMED.has(originName) || !!cell;
    cell ??= `${label}@${originName}`;
    const url = `${ORIGINS[originName].base}${path}?cell=${encodeURIComponent(cell)}${framed ? '&frame=1' : ''}`;
    await (open ? open(url) : evaluate(desktop, label, `location.href = ${JSON.stringify(url)}`));
    record(label, windowKind, originName, await sites.report(cell, 'top'));
    if (framed) record(label, windowKind, originName, await sites.report(cell, 'frame'));
  };
  const ask = (label, command, args) => callAsPage(desktop, reports, label, command, args);
  const started = Date.now();

  try {
    launch(desktop);
    await mainWindow(desktop);
    await pageReady(desktop, reports, 'main');

    // Each game in its own window on its own site, reached by its play address; its page
    // holds a cross-origin frame.
    for (const [key, n] of GAMES) {
      const seen = sites.received.length;
      assert.equal((await ask('main', 'play', { game: key, replace: true })).value, null, key);
      const host = `${GAME_ORIGINS[n]}:${PORT}`;
      const top = await waitFor(() => sites.received.slice(seen).find((r) => r.where === 'top' && new URL(r.href).host === host),
        { what: `the page of ${key}`, timeout: 60000, interval: 50 });
      record(`game-${key}`, 'game', `game${n}`, top);
      record(`game-${key}`, 'game', `game${n}`, await sites.report(top.cell, 'frame'));
    }
    assert.deepEqual((await ask('main', 'games_open')).value, ['tanuki']);

    // One game window on every other kind of page.
    for (const origin of REMOTE) await remoteCell('game-tanuki', 'game', origin);
    await localCell('game-tanuki', 'game');

    // A program window that the game page opened.
    await remoteCell('game-tanuki', 'game', 'game7', { cell: 'opener' });
    await remoteCell('popup-1', 'program', 'game7',
      { open: (url) => evaluate(desktop, 'game-tanuki', `window.open(${JSON.stringify(url)}, 'program', 'width=500,height=400')`) });
    for (const origin of REMOTE.filter((o) => o !== 'game7')) await remoteCell('popup-1', 'program', origin);
    await localCell('popup-1', 'program');

    // The remix window, opened by the launcher page on the Remix site's root page.
    await remoteCell('remix', 'remix', 'game4', {
      cell: `${GAME_ORIGINS[4]}:${PORT}/`,
      open: async () => assert.equal((await ask('main', 'connect_remix')).value, null),
    });
    for (const origin of REMOTE.filter((o) => o !== 'game4')) await remoteCell('remix', 'remix', origin);
    await localCell('remix', 'remix');

    // The lastfm window, opened by the launcher page on Last.fm's authorisation page.
    await remoteCell('lastfm', 'lastfm', 'lastfm', {
      path: '/api/auth/',
      open: async (url) => assert.equal((await ask('main', 'connect_lastfm', { url })).value, null),
    });
    for (const origin of REMOTE.filter((o) => o !== 'lastfm')) await remoteCell('lastfm', 'lastfm', origin);
    await localCell('lastfm', 'lastfm');

    // The launcher's own windows away from the launcher page. The overlay is there since the
    // games' pages toggled it.
    for (const origin of REMOTE) await remoteCell('overlay', 'overlay', origin);
    for (const origin of REMOTE) await remoteCell('main', 'main', origin);

    // Back on the launcher page; from there exit_game (called last) really leaves the game.
    await localCell('overlay', 'overlay');
    assert.deepEqual(rows.at(-1).outcome, { name: 'exit_game', value: null });
    await localCell('main', 'main');
    assert.deepEqual((await ask('main', 'games_open')).value, []);
    if (process.env.VOMLAR_E2E_SCREENSHOT) await desktop.x('import', ['-window', 'root', process.env.VOMLAR_E2E_SCREENSHOT]);
  } finally {
    await desktop.stop();
  }

  // Every outcome against the policy. A refused call from a top document is the command
  // layer's refusal; a frame never reaches the bridge at all; an allowed call that takes
  // arguments stops at the argument check, so it got through to the command.
  const problems = [];
  for (const row of rows) {
    const want = expected(row.windowKind, { ...ORIGINS[row.origin], where: row.where }, row.command);
    const got = classify(row.outcome);
    const { name, ...answer } = row.outcome;
    const where = `${row.window} on ${row.origin}${row.where === 'frame' ? ' (frame)' : ''}: ${row.command}`;
    if (got !== want) problems.push(`${where} ${got}, policy: ${want} ${JSON.stringify(answer)}`);
    else if (got === 'allowed' && CALLS[row.command].checked && !/^Invalid argument/.test(answer.error ?? ''))
      problems.push(`${where} allowed but not stopped at its argument: ${JSON.stringify(answer)}`);
    else if (got === 'not permitted' && row.where === 'top' && !answer.error)
      problems.push(`${where} has no bridge: ${JSON.stringify(answer)}`);
    else if (got === 'not permitted' && row.where === 'frame' && !answer.unreachable)
      problems.push(`${where} reached the bridge from a frame: ${JSON.stringify(answer)}`);
  }
  const cells = new Set(rows.map((r) => `${r.window}|${r.origin}|${r.where}`));
  const allowed = rows.filter((r) => classify(r.outcome) === 'allowed').length;
  console.log(`capability matrix: ${cells.size} cells, ${rows.length} calls (${allowed} allowed, ${rows.length - allowed} refused), `
    + `${commands.length} commands, ${Math.round((Date.now() - started) / 1000)} s`);
  assert.deepEqual(problems, []);

  // Every window kind met every kind of page, and every command was called in each.
  const kinds = { main: 'main', overlay: 'overlay', 'game-tanuki': 'game', 'popup-1': 'program', remix: 'remix', lastfm: 'lastfm' };
  for (const label of Object.keys(kinds)) {
    const origins = new Set(rows.filter((r) => r.window === label).map((r) => r.origin));
    assert.deepEqual([...origins].sort(), Object.keys(ORIGINS).sort(), label);
  }
  for (const cell of cells) {
    const [window, origin, where] = cell.split('|');
    const called = rows.filter((r) => r.window === window && r.origin === origin && r.where === where).map((r) => r.command);
    assert.deepEqual([...new Set(called)].sort(), [...commands].sort(), cell);
  }
});

// Hearing events is the launcher's too: an event sent to every window reaches the launcher page
// in the main and overlay windows, and no game page, program window or site page, whether it
// listens through the bridge or on its document.
test('events sent to every window reach only the launcher pages', async () => {
  const desktop = await startDesktop();
  const ask = (label, command, args) => callAsPage(desktop, reports, label, command, args);
  const listening = async (cell, show) => {
    await show(`?listen=1&cell=${cell}`);
    const ready = await sites.report(cell, 'listening');
    assert.equal(ready.bridge, true, `${cell} has the bridge`);
  };
  try {
    launch(desktop);
    await mainWindow(desktop);
    await pageReady(desktop, reports, 'main');
    const itch = `https://${GAME_ORIGINS[7]}:${PORT}`;
    const remix = `https://${GAME_ORIGINS[4]}:${PORT}`;

    // A game, with the overlay (its page toggles it), a program window it opened, and the two
    // connection windows: each on a page that listens.
    const seen = sites.received.length;
    assert.equal((await ask('main', 'play', { game: 'tanuki' })).value, null);
    await waitFor(() => sites.received.slice(seen).find((r) => r.where === 'top' && r.href.startsWith(itch)),
      { what: 'the game page', timeout: 60000 });
    await listening('game', (query) => evaluate(desktop, 'game-tanuki', `location.href = '${itch}/game${query}'`));
    await listening('program', (query) => evaluate(desktop, 'game-tanuki',
      `window.open('https://${FOREIGN_HOST}:${PORT}/program${query}', 'program', 'width=500,height=400')`));
    assert.equal((await ask('main', 'connect_remix')).value, null);
    await sites.report(`${GAME_ORIGINS[4]}:${PORT}/`, 'top');
    await listening('remix', (query) => evaluate(desktop, 'remix', `location.href = '${remix}/${query}'`));
    await listening('lastfm', async (query) => assert.equal(
      (await ask('main', 'connect_lastfm', { url: `https://${LASTFM_HOST}:${PORT}/api/auth/${query}` })).value, null));
    for (const label of ['main', 'overlay']) {
      const id = reports.newId();
      const ready = reports.expect(id);
      await pageReady(desktop, reports, label);
      await evaluate(desktop, label, `(async () => {
        const send = (body) => fetch(${JSON.stringify(reports.url)}, { method: 'POST', body: JSON.stringify(Object.assign({ window: ${JSON.stringify(label)} }, body)) });
        document.addEventListener('vomlar-ipc-event', (e) => send({ id: 'heard', via: 'document', detail: String(e.detail) }));
        for (const name of ${JSON.stringify(EVENTS)})
          await window.__SHELL__.listen(name, (e) => send({ id: 'heard', via: 'listen', event: e.event, payload: e.payload }));
        send({ id: ${JSON.stringify(id)} });
      })()`);
      await ready;
    }

    // The Remix page reports a sign-in, and Last.fm sends the player back with a token.
    assert.deepEqual(await new Promise((resolve) => {
      const id = 'remix-call';
      sites.report(id, 'top').then((r) => resolve(r.outcomes.map(({ name, ...answer }) => answer)));
      evaluate(desktop, 'remix', `window.__SHELL__.invoke('set_remix', { connected: true, done: false }).then(
        (value) => fetch('/report', { method: 'POST', body: JSON.stringify({ cell: '${'remix-call'}', where: 'top', outcomes: [{ name: 'set_remix', value }] }) }))`);
    }), [{ value: null }]);
    await evaluate(desktop, 'lastfm', `location.href = 'https://${GAME_ORIGINS[2]}:${PORT}/lastfm?token=secret-token'`);

    // Both launcher pages hear both events, each way.
    const heardBy = (label) => reports.received.filter((r) => r.id === 'heard' && r.window === label);
    for (const label of ['main', 'overlay']) {
      await waitFor(() => heardBy(label).length >= 4, { what: `the ${label} page to hear both events` });
      const heard = heardBy(label);
      const listened = heard.filter((h) => h.via === 'listen').map((h) => [h.event, h.payload]).sort();
      assert.deepEqual(listened, [['vomlar://lastfm-token', 'secret-token'], ['vomlar://remix', true]], label);
    }

    // The other pages: once a script run after the events has reported from each, whatever
    // they heard has been sent.
    for (const [label, cell] of [['game-tanuki', 'game'], ['popup-1', 'program'], ['remix', 'remix']]) {
      await evaluate(desktop, label, `fetch('/report', { method: 'POST', body: JSON.stringify({ cell: '${cell}', where: 'after' }) })`);
      await sites.report(cell, 'after');
    }
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(sites.received.filter((r) => r.where === 'heard'), []);
  } finally {
    await desktop.stop();
  }
});
