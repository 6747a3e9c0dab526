// The IPC bridge belongs to a window's top document: a frame of another origin inside a game
// page has no way to call a command, while the game page itself can.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktop, waitFor } from './lib/desktop.mjs';
import { launch, mainWindow, startReports, callAsPage, pageReady, evaluate, LAUNCHER_PAGE } from './lib/launcher.mjs';
import { startFixtureSites } from './games/fixture-sites.mjs';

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

test('a cross-origin frame in a game window cannot call commands; the game page can', async () => {
  const desktop = await startDesktop();
  try {
    launch(desktop);
    await mainWindow(desktop);
    await pageReady(desktop, reports, 'main');
    // Mirelund has rooms: the join code travels in the address, where the fixture site sees it.
    const played = await callAsPage(desktop, reports, 'main', 'play', { game: 'mirelund', join: 'bridge-probe' });
    assert.equal(played.value, null, JSON.stringify(played));

    const frame = await sites.report((r) => r.kind === 'probe-frame', 'the frame to try its calls');
    assert.deepEqual(frame.tried, { shell: 'undefined', shellError: 'TypeError', handler: 'undefined', parent: 'SecurityError', parentShell: 'SecurityError' });
    const top = await sites.report((r) => r.kind === 'probe-top', 'the game page to call set_room');
    assert.deepEqual(top, { kind: 'probe-top', value: null });

    const rooms = await waitFor(async () => {
      const answer = (await callAsPage(desktop, reports, 'main', 'game_rooms')).value;
      return answer.mirelund ? answer : null;
    }, { what: 'the room the game page reported' });
    // Give any call the frame managed to send time to land before looking.
    await new Promise((r) => setTimeout(r, 1000));
    assert.deepEqual((await callAsPage(desktop, reports, 'main', 'game_rooms')).value, { mirelund: 'top-room' });
    assert.deepEqual(rooms, { mirelund: 'top-room' });
  } finally {
    await desktop.stop();
  }
});

test('a page that navigates away from the launcher page loses its rights, and coming back restores them', async () => {
  const desktop = await startDesktop();
  try {
    launch(desktop);
    await mainWindow(desktop);
    await pageReady(desktop, reports, 'main');
    assert.deepEqual((await callAsPage(desktop, reports, 'main', 'get_settings')).value, { fullscreen: false, language: '', notifications: true, remix: false });

    // A fixture page reports to its own site: a secure page may not send to plain-HTTP hosts.
    const away = 'https://127.0.0.2:8443/elsewhere';
    await evaluate(desktop, 'main', `location.href = ${JSON.stringify(away)}`);
    await sites.report((r) => r.kind === 'document' && r.href === away && r.where === 'top', 'the main window on another site');
    await evaluate(desktop, 'main', `window.__SHELL__.invoke('get_settings').then(
      (value) => fetch('/report', { method: 'POST', body: JSON.stringify({ kind: 'away-call', value }) }),
      (error) => fetch('/report', { method: 'POST', body: JSON.stringify({ kind: 'away-call', error: String(error) }) }))`);
    const awayCall = await sites.report((r) => r.kind === 'away-call', 'the call from the other site');
    assert.match(awayCall.error ?? '', /not permitted/i, JSON.stringify(awayCall));

    await evaluate(desktop, 'main', `location.href = ${JSON.stringify(LAUNCHER_PAGE)}`);
    await pageReady(desktop, reports, 'main');
    assert.deepEqual((await callAsPage(desktop, reports, 'main', 'get_settings')).value, { fullscreen: false, language: '', notifications: true, remix: false });
  } finally {
    await desktop.stop();
  }
});
