// Game sessions on the real launcher: game windows on fixture sites over HTTPS, their page
// scripts per frame, the overlay, rooms, results, popups and the Last.fm window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktop, waitFor, listWindows, windowState, decorated, activeWindow, sameWindow } from '../lib/desktop.mjs';
import { launch, mainWindow, startReports, callAsPage, evaluate, pageReady } from '../lib/launcher.mjs';
import { startFixtureSites, FRAME_HOST, PORT } from './fixture-sites.mjs';

let reports;
let sites;
before(async () => {
  reports = await startReports();
  sites = await startFixtureSites();
});
after(async () => {
  await sites.close();
  await reports.close();
});

// A new window reports ready on about:blank before its page starts loading.
async function launcherPageReady(desktop, label) {
  await waitFor(async () => (await pageReady(desktop, reports, label)) === 'vomlar-app://localhost/index.html',
    { what: `the launcher page in ${label}` });
}

async function withLauncher(body) {
  const desktop = await startDesktop();
  try {
    const launcher = launch(desktop);
    const main = await mainWindow(desktop);
    await launcherPageReady(desktop, 'main');
    await body({ desktop, launcher, main });
  } finally {
    await desktop.stop();
  }
}

// callAsPage, with the command named when no answer comes.
async function ask(desktop, label, command, args = {}) {
  try {
    return await callAsPage(desktop, reports, label, command, args);
  } catch (err) {
    throw new Error(`${command} from ${label}: ${err.message}`);
  }
}

async function play(desktop, args) {
  const answer = await ask(desktop, 'main', 'play', args);
  assert.deepEqual(answer, { id: answer.id, value: null }, JSON.stringify(answer));
}

function windowTitled(desktop, title) {
  return waitFor(async () => (await listWindows(desktop)).find((w) => w.title === title), { what: `the window "${title}"` });
}

// The main window's page forwards one event to the report server under the event's name.
async function forwardEvent(desktop, event) {
  const id = reports.newId();
  const listening = reports.expect(id);
  await evaluate(desktop, 'main', `window.__SHELL__.listen(${JSON.stringify(event)}, (e) => fetch(${JSON.stringify(reports.url)},
    { method: 'POST', body: JSON.stringify({ id: ${JSON.stringify(event)}, payload: e.payload }) }))
    .then(() => fetch(${JSON.stringify(reports.url)}, { method: 'POST', body: JSON.stringify({ id: ${JSON.stringify(id)} }) }));`);
  await listening;
}

function documentReport(host, where) {
  return sites.report((r) => r.kind === 'document' && r.host === `${host}:${PORT}` && r.where === where,
    `a ${where} document on ${host}`);
}

async function gameRooms(desktop) {
  return (await ask(desktop, 'main', 'game_rooms')).value;
}

async function shiftTab(desktop, window) {
  await desktop.x('xdotool', ['windowactivate', '--sync', window.id]);
  await desktop.x('xdotool', ['key', '--clearmodifiers', 'shift+Tab']);
}

// Calls a command as a game page. Its answer comes back to the fixture site the page is on:
// an HTTPS page may not post to the plain-HTTP report server.
let nextGameCall = 1;
async function callAsGame(desktop, label, command, args = {}) {
  const id = `g${nextGameCall++}`;
  await evaluate(desktop, label, `(() => {
    const send = (body) => fetch('/report', { method: 'POST', body: JSON.stringify(Object.assign({ kind: 'answer', id: ${JSON.stringify(id)} }, body)) });
    window.__SHELL__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}).then((value) => send({ value }), (error) => send({ error: String(error) }));
  })()`);
  return sites.report((r) => r.kind === 'answer' && r.id === id, `the answer to ${command}`);
}

test('a game window opens on its play address over the whole screen, with its scripts in the right frames', () => withLauncher(async ({ desktop }) => {
  sites.received.length = 0;
  await play(desktop, { game: 'smashroyale', join: 'room-1', name: '  Kim "</script>\u2028\\  ', replace: true });
  const game = await windowTitled(desktop, 'Super Smash Royale');
  await waitFor(async () => {
    const w = (await listWindows(desktop)).find((x) => x.id === game.id);
    return w.x === 0 && w.y === 0 && w.width === 1920 && w.height === 1080;
  }, { what: 'the game window to cover the screen' });
  assert.equal(await decorated(desktop, game.id), false, 'a covering game window has no frame');

  const top = await documentReport('127.0.0.8', 'top');
  assert.equal(top.href, `https://127.0.0.8:${PORT}/index.html?join=room-1`);
  assert.equal(top.version, '0.7.3');
  assert.deepEqual(top.player, { name: 'Kim "</script>\u2028\\' });
  assert.equal(top.gameScript, true, 'GAME_SCRIPT runs in the top document');
  assert.equal(top.stored, 'Kim "</script>\u2028\\', 'the player-name script wrote the name');
  assert.equal(top.bridge, true);

  const frame = await documentReport(FRAME_HOST, 'frame');
  assert.equal(frame.version, '0.7.3', 'the frame bridge runs in every frame');
  assert.deepEqual(frame.player, { name: 'Kim "</script>\u2028\\' });
  assert.equal(frame.gameScript, false, 'GAME_SCRIPT stays out of nested frames');
  assert.equal(frame.stored, null, 'the player-name script stays out of nested frames');

  // The game leaves the covering mode: framed and maximised; and takes it again.
  assert.equal((await callAsGame(desktop, 'game-smashroyale', 'set_fullscreen', { on: false })).value, null);
  await waitFor(async () => (await windowState(desktop, game.id)).maximised && await decorated(desktop, game.id),
    { what: 'the game window framed and maximised' });
  assert.equal((await callAsGame(desktop, 'game-smashroyale', 'set_fullscreen', { on: true })).value, null);
  await waitFor(async () => {
    const w = (await listWindows(desktop)).find((x) => x.id === game.id);
    return w.x === 0 && w.y === 0 && w.width === 1920 && w.height === 1080 && !await decorated(desktop, game.id);
  }, { what: 'the game window to cover the screen again' });

  // A running game with rooms: a hostile join code is dropped (the window only comes forward),
  // a room code navigates it to the join address.
  await play(desktop, { game: 'smashroyale', join: "x'); alert(1)//" });
  await play(desktop, { game: 'smashroyale', join: 'room_2' });
  await sites.report((r) => r.kind === 'document' && r.where === 'top' && r.href.endsWith('join=room_2'), 'the join navigation');
  const tops = sites.received.filter((r) => r.kind === 'document' && r.where === 'top').map((r) => r.href);
  assert.deepEqual(tops, [`https://127.0.0.8:${PORT}/index.html?join=room-1`, `https://127.0.0.8:${PORT}/index.html?join=room_2`]);

  // Keys are exact: upper case names no game, and nothing else opens.
  const refused = await ask(desktop, 'main', 'play', { game: 'SMASHROYALE' });
  assert.equal(refused.error, 'Unknown game');
  assert.deepEqual((await ask(desktop, 'main', 'games_open')).value, ['smashroyale']);
}));

test('Shift+Tab lays the overlay over the game and holds the pad; rooms last as long as the game window', () => withLauncher(async ({ desktop, launcher, main }) => {
  sites.received.length = 0;
  await play(desktop, { game: 'mirelund' });
  const game = await windowTitled(desktop, 'Mirelund');
  await documentReport('127.0.0.2', 'top');

  // The game's own page reports a room through GAME_SCRIPT.
  await evaluate(desktop, 'game-mirelund', "window.__vomlarRoom('abcd1234')");
  await waitFor(async () => (await gameRooms(desktop)).mirelund === 'abcd1234', { what: 'the room' });
  await evaluate(desktop, 'game-mirelund', "window.__vomlarRoom('not a room')");
  await waitFor(async () => Object.keys(await gameRooms(desktop)).length === 0, { what: 'the room to clear' });
  await evaluate(desktop, 'game-mirelund', "window.__vomlarRoom('room_2')");
  await waitFor(async () => (await gameRooms(desktop)).mirelund === 'room_2', { what: 'the second room' });

  const overlayWindow = () => listWindows(desktop).then((ws) => ws.find((w) => w.title === 'VOMLAR overlay'));
  await shiftTab(desktop, game);
  const overlay = await waitFor(overlayWindow, { what: 'the overlay' });
  const gameNow = (await listWindows(desktop)).find((w) => w.id === game.id);
  assert.deepEqual([overlay.x, overlay.y, overlay.width, overlay.height], [gameNow.x, gameNow.y, gameNow.width, gameNow.height]);
  await sites.report((r) => r.kind === 'pad-hold' && r.where === 'top' && r.on === true, 'pad hold on');

  // The overlay page closes its panel.
  await launcherPageReady(desktop, 'overlay');
  const hidden = await ask(desktop, 'overlay', 'toggle_overlay');
  assert.equal(hidden.value, null, JSON.stringify(hidden));
  await sites.report((r) => r.kind === 'pad-hold' && r.where === 'top' && r.on === false, 'pad hold off');
  await waitFor(async () => !(await overlayWindow()), { what: 'the overlay to hide' });
  await waitFor(async () => sameWindow(game.id, (await activeWindow(desktop)).toString(16)), { what: 'focus back on the game' });

  // Shown again, then the player closes the game: its room goes and the overlay hides.
  await shiftTab(desktop, game);
  await waitFor(overlayWindow, { what: 'the overlay again' });
  await desktop.x('wmctrl', ['-ic', game.id]);
  await waitFor(async () => Object.keys(await gameRooms(desktop)).length === 0, { what: 'the room to go with the game' });
  await waitFor(async () => !(await overlayWindow()), { what: 'the overlay to hide with the game' });
  assert.equal(launcher.child.exitCode, null);

  // With the main window closed, the last game window keeps the launcher alive until it closes.
  await play(desktop, { game: 'terra' });
  const terra = await windowTitled(desktop, 'Terra Rift');
  await desktop.x('wmctrl', ['-ic', main.id]);
  await waitFor(async () => !(await listWindows(desktop)).some((w) => sameWindow(w.id, main.id)), { what: 'the main window to close' });
  assert.equal(launcher.child.exitCode, null);
  await desktop.x('wmctrl', ['-ic', terra.id]);
  const { code, signal } = await launcher.exited;
  assert.equal(signal, null);
  assert.equal(code, 0);
}));

test('scores reach the main window; sized window.open opens a program window, _blank goes to the browser', () => withLauncher(async ({ desktop }) => {
  await forwardEvent(desktop, 'vomlar://score');
  await play(desktop, { game: 'tanuki' });
  await windowTitled(desktop, 'Tanuki Sunset');
  await documentReport('127.0.0.9', 'top');

  const score = reports.expect('vomlar://score');
  const answer = await callAsGame(desktop, 'game-tanuki', 'report_score', { result: { score: 1234.75, kills: -3, time: '9', extra: 1 } });
  assert.equal(answer.value, null, JSON.stringify(answer));
  // Each result is kept with an id of its own and its owner: nobody is signed in here.
  const { id, owner, ...numbers } = (await score).payload;
  assert.deepEqual(numbers, { amt: 0, game: 'tanuki', kills: 0, place: 0, score: 1234, time: 0 });
  assert.match(id, /^[0-9a-f]{32}$/);
  assert.equal(owner, '');
  const ids = new Set([id]);

  // Whatever the page sends, the board gets whole numbers or zeros.
  for (const result of ['1234', null, [5], { score: -2.5, place: 3.99 }]) {
    const next = reports.expect('vomlar://score');
    assert.equal((await callAsGame(desktop, 'game-tanuki', 'report_score', { result })).value, null);
    const expected = { amt: 0, game: 'tanuki', kills: 0, place: 0, score: 0, time: 0 };
    if (result && result.place) expected.place = 3;
    const { id: nextId, owner: _, ...got } = (await next).payload;
    assert.deepEqual(got, expected, JSON.stringify(result));
    ids.add(nextId);
  }
  assert.equal(ids.size, 5, 'every result has its own id');

  // Game pages may not call the launcher's own commands.
  assert.match((await callAsGame(desktop, 'game-tanuki', 'game_rooms')).error ?? '', /not permitted/i);
  assert.match((await callAsGame(desktop, 'game-tanuki', 'play', { game: 'terra' })).error ?? '', /not permitted/i);

  const before = (await listWindows(desktop)).length;
  await evaluate(desktop, 'game-tanuki', `(() => {
    window.open('https://${FRAME_HOST}:${PORT}/sized', 'sized', 'width=420,height=320');
    const a = document.createElement('a'); a.href = 'https://${FRAME_HOST}:${PORT}/elsewhere?x=1'; a.target = '_blank'; a.rel = 'noopener';
    document.body.appendChild(a); a.click(); a.remove();
  })()`);
  await waitFor(() => desktop.openedUrls().includes(`https://${FRAME_HOST}:${PORT}/elsewhere?x=1`), { what: 'the browser to be asked' });
  const popup = await waitFor(async () => (await listWindows(desktop)).length === before + 1
    && (await listWindows(desktop)).find((w) => w.width === 420), { what: 'the sized popup window' });
  assert.equal(popup.height, 320);
  assert.ok(!desktop.openedUrls().some((u) => u.includes('/sized')));
}));

test('a frame of another site inside a scored game cannot post results or open the overlay; the game\'s own page can', () => withLauncher(async ({ desktop }) => {
  await forwardEvent(desktop, 'vomlar://score');
  sites.received.length = 0;
  await play(desktop, { game: 'tanuki' });
  await windowTitled(desktop, 'Tanuki Sunset');
  await documentReport('127.0.0.9', 'top');
  await documentReport(FRAME_HOST, 'frame');
  const since = reports.received.length;
  const heard = () => reports.received.slice(since).filter((r) => r.id === 'vomlar://score').map((r) => r.payload.score);
  const overlayShown = async () => (await listWindows(desktop)).some((w) => w.title === 'VOMLAR overlay');

  // The frame posts a result and asks for the overlay, the way the game's own scripts would.
  await evaluate(desktop, 'game-tanuki', `(() => {
    const frame = document.querySelector('iframe').contentWindow;
    frame.postMessage({ type: 'fixture:post-top', message: { type: 'vomlar:score', result: { score: 777 } } }, '*');
    frame.postMessage({ type: 'fixture:post-top', message: { type: 'vomlar:overlay' } }, '*');
  })()`);
  await waitFor(() => sites.received.filter((r) => r.kind === 'posted-top').length === 2, { what: 'the frame to post both' });
  // Then the game's own page posts one: it arrives, and the frame's never does.
  await evaluate(desktop, 'game-tanuki', `window.postMessage({ type: 'vomlar:score', result: { score: 555 } }, '*')`);
  await waitFor(() => heard().includes(555), { what: 'the game\'s own result' });
  await new Promise((r) => setTimeout(r, 1000));
  assert.deepEqual(heard(), [555]);
  assert.equal(await overlayShown(), false, 'the frame opened no overlay');

  // The game's own page still opens the overlay the same way.
  await evaluate(desktop, 'game-tanuki', `window.postMessage({ type: 'vomlar:overlay' }, '*')`);
  await waitFor(overlayShown, { what: 'the overlay from the game\'s page' });
}));

test('the lastfm window hands over the callback token without loading the callback page, then closes', () => withLauncher(async ({ desktop }) => {
  const refused = await ask(desktop, 'main', 'connect_lastfm', { url: `http://127.0.0.12:${PORT}/api/auth` });
  assert.equal(refused.error, 'Not a Last.fm address');

  await forwardEvent(desktop, 'vomlar://lastfm-token');
  const token = reports.expect('vomlar://lastfm-token', 60000);
  const callback = `https://127.0.0.3:${PORT}/lastfm.html?token=tok+1%2F2%26`;
  const url = `https://127.0.0.12:${PORT}/api/auth/?api_key=k&cb=${encodeURIComponent(callback)}`;
  assert.equal((await ask(desktop, 'main', 'connect_lastfm', { url })).value, null);
  await windowTitled(desktop, 'Connect Last.fm');
  assert.equal((await token).payload, 'tok 1/2&');
  await waitFor(async () => !(await listWindows(desktop)).some((w) => w.title === 'Connect Last.fm'), { what: 'the lastfm window to close' });
  assert.ok(sites.hits.includes(`127.0.0.12:${PORT}/api/auth/`));
  assert.ok(!sites.hits.some((h) => h.includes('/lastfm')), sites.hits.join(' '));
}));

test('a second launch after the main window was closed while a game runs opens a fresh main window', () => withLauncher(async ({ desktop, launcher, main }) => {
  await play(desktop, { game: 'terra' });
  await windowTitled(desktop, 'Terra Rift');
  await desktop.x('wmctrl', ['-ic', main.id]);
  await waitFor(async () => !(await listWindows(desktop)).some((w) => w.title === 'VOMLAR'), { what: 'the main window to close' });
  assert.equal(launcher.child.exitCode, null, 'the game keeps the launcher running');

  const second = launch(desktop);
  assert.equal((await second.exited).code, 0, second.output());
  await windowTitled(desktop, 'VOMLAR');
  await launcherPageReady(desktop, 'main');
}));
