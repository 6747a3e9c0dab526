// Last.fm connected from the overlay over a game, in the real launcher: the overlay's Settings
// button opens Last.fm's window, the callback links the account on the real vomlar-service, and
// the main window, which scrobbles, sends now-playing for the open game without its Settings view
// ever being opened.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { mkdirSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, waitFor, listWindows } from './lib/desktop.mjs';
import { launch, mainWindow, pageReady, startReports, proxyTo, askPage, clickInPage } from './lib/launcher.mjs';
import { startFixtureSites } from './games/fixture-sites.mjs';

const require = createRequire(import.meta.url);
const { GOOD_TOKEN, startLastfm, startRecordsService, signIn } = require('../pages/launcher/records.js');

const SERVICE_BIN = ['service/vomlar-service', 'bin/vomlar-service', 'vomlar-service']
  .map((p) => join(process.env.VOMLAR_BUILD_DIR || '', p)).find((p) => existsSync(p));

let lastfm;
let service;
let front;
let sites;
before(async () => {
  if (!SERVICE_BIN) return;
  lastfm = await startLastfm();
  // Last.fm's page is the test deployment's Last.fm host; its callback goes to the maker's site.
  service = await startRecordsService({ binary: SERVICE_BIN, lastfm, site: 'https://127.0.0.3:8443', authUrl: 'https://127.0.0.12:8443/api/auth/' });
  front = await startReports({ forward: proxyTo(service.origin) });
  sites = await startFixtureSites({ lastfmToken: GOOD_TOKEN });
});
after(async () => {
  await sites?.close();
  await front?.close();
  await service?.stop();
  await lastfm?.close();
});

const ask = (desktop, label, expression) => askPage(desktop, front, label, expression);

test('Last.fm linked from the overlay makes the main window send now-playing for the game', { skip: !SERVICE_BIN && 'no vomlar-service in the build' }, async () => {
  const me = await signIn(service, 'e2e-lastfm-overlay');
  const desktop = await startDesktop();
  try {
    mkdirSync(desktop.dataFolder, { recursive: true });
    writeFileSync(join(desktop.dataFolder, 'session.json'),
      JSON.stringify({ address: me.address, career: me.career, expiresAt: Date.now() + 12 * 3600e3, token: me.token }));
    launch(desktop);
    await mainWindow(desktop);
    await pageReady(desktop, front, 'main');
    await waitFor(async () => (await ask(desktop, 'main', 'lastfmLink && lastfmLink.linked === false')), { what: 'the main window knowing it is not linked', timeout: 60000 });

    await ask(desktop, 'main', `(setGame('mirelund'), document.getElementById('play').click(), true)`);
    const game = await waitFor(async () => (await listWindows(desktop)).find((w) => w.title === 'Mirelund'), { what: 'the game window' });
    await sites.report((r) => r.kind === 'document' && r.where === 'top' && r.host === '127.0.0.2:8443', 'the game page');

    await desktop.x('xdotool', ['windowactivate', '--sync', game.id]);
    await desktop.x('xdotool', ['key', '--clearmodifiers', 'shift+Tab']);
    const overlay = await waitFor(async () => (await listWindows(desktop)).find((w) => w.title === 'VOMLAR overlay'), { what: 'the overlay' });
    await pageReady(desktop, front, 'overlay');
    await waitFor(async () => ask(desktop, 'overlay', 'overlayVisible'), { what: 'the overlay shown' });

    // The player opens Settings in the overlay and presses Connect Last.fm.
    await clickInPage(desktop, front, overlay, '#nav-settings', 'overlay');
    await waitFor(async () => ask(desktop, 'overlay', `!document.getElementById('s-lastfm-box').hidden`), { what: 'the Last.fm box in the overlay' });
    await ask(desktop, 'overlay', `(document.getElementById('s-lastfm').scrollIntoView({ block: 'center' }), true)`);
    await clickInPage(desktop, front, overlay, '#s-lastfm', 'overlay');

    // Last.fm's window approves, the launcher catches the callback and the account is linked.
    const linked = await waitFor(async () => {
      const answer = await service.call('/lastfm', { token: me.token });
      return answer.json && answer.json.linked ? answer.json : null;
    }, { what: 'the service to hold the link', timeout: 60000 });
    assert.equal(linked.user, 'rocker');
    await waitFor(async () => ask(desktop, 'main', 'lastfmLink && lastfmLink.linked'), { what: 'the main window to hear of the link' });

    // The main window scrobbles the open game; its Settings view was never opened.
    const nowPlaying = await waitFor(() => lastfm.state.calls.find((c) => c.method === 'track.updateNowPlaying'),
      { what: 'now-playing from the main window', timeout: 60000 });
    assert.equal(nowPlaying.artist, 'Mirelund');
    assert.equal(nowPlaying.track, 'Soundtrack');
    assert.equal(await ask(desktop, 'main', 'view'), 'library');
    if (process.env.VOMLAR_SCREENSHOT) await desktop.x('import', ['-window', 'root', process.env.VOMLAR_SCREENSHOT]);
  } finally {
    await desktop.stop();
  }
});
