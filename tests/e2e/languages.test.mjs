// The launcher's language in the real launcher: Settings switches the main window and the overlay
// over a game at once, the choice is kept in settings.json and the next start opens in it, and a
// game whose site cannot be loaded says so in that language. VOMLAR_SHOTS=<folder> also saves
// screenshots of each window as it is checked (library, friends with a chat, profile, settings,
// the overlay, the load failure), in Arabic and in Chinese.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, waitFor, listWindows } from './lib/desktop.mjs';
import { launch, mainWindow, pageReady, startReports, askPage, evaluate, callAsPage, serviceStandIn } from './lib/launcher.mjs';
import { startFixtureSites } from './games/fixture-sites.mjs';

const SHOTS = process.env.VOMLAR_SHOTS || '';
const REFUSING = '127.0.0.10'; // Apollo FTW Moonbase's site: nothing listens there
const ME = '0x5aa1c3e9f0b2d4c6a8e0f1b3d5c7e9a1b3d5f701';
const BOB = '0x0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b';
const EVE = '0x0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e';

const service = serviceStandIn((url) => ({
  '/api/friends': { friends: [{ address: BOB, vomlarName: 'Bob', presence: { app: 'vomlar', game: 'mirelund', room: 'r1' } }], incoming: [{ address: EVE, name: 'Eve' }], outgoing: [] },
  '/api/dm': url.searchParams.get('with')
    ? { messages: [{ from: BOB, to: ME, text: 'Up for Mirelund?', at: Date.now() - 600000 }, { from: ME, to: BOB, text: 'مرحبا! 你好', at: Date.now() - 300000 }] }
    : { unread: {} },
  '/api/identity': { chosen: { kind: 'gravepit', name: 'Kim' }, options: { gravepit: ['Kim'], eth: 'kim.eth', address: ME } },
  '/api/playtime': { games: { mirelund: { mine: 5400, all: 4520000, players: 1234 } } },
})[url.pathname] || {});

let reports;
before(async () => {
  reports = await startReports({ forward: service });
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await reports?.close();
});

const settle = (ms) => new Promise((r) => setTimeout(r, ms));
const ask = (desktop, label, expression) => askPage(desktop, reports, label, expression);
const shown = (desktop, label) => ask(desktop, label, `({ lang: document.documentElement.lang, dir: document.documentElement.dir,
  library: document.getElementById('nav-library').textContent })`);

async function shot(desktop, window, name) {
  if (!SHOTS) return;
  await settle(1200);
  await desktop.x('import', ['-window', window.id, join(SHOTS, name + '.png')]);
}

// Friends with a chat open, the profile and Settings, each saved as a screenshot.
async function views(desktop, main, tag) {
  await ask(desktop, 'main', `(show('library'), setGame('mirelund'), true)`);
  await shot(desktop, main, tag + '-library');
  await ask(desktop, 'main', `(async () => { show('friends');
    for (let i = 0; i < 100 && !document.querySelector('#f-online .fr'); i++) await new Promise((r) => setTimeout(r, 100));
    document.querySelector('#f-online .fr').click(); return true; })()`);
  await shot(desktop, main, tag + '-friends-chat');
  await ask(desktop, 'main', `(show('profile'), true)`);
  await shot(desktop, main, tag + '-profile');
  await ask(desktop, 'main', `(show('settings'), true)`);
  await shot(desktop, main, tag + '-settings');
}

test('Settings switches every launcher window at once, the choice survives a restart, and a load failure speaks it', async () => {
  const desktop = await startDesktop();
  let sites;
  try {
    mkdirSync(desktop.dataFolder, { recursive: true });
    writeFileSync(join(desktop.dataFolder, 'session.json'), JSON.stringify({ address: ME, career: ME, expiresAt: Date.now() + 86400000, token: 'review.token' }));
    let launcher = launch(desktop);
    let main = await mainWindow(desktop);
    await pageReady(desktop, reports, 'main');
    // The test desktop's locale is C.UTF-8: the system's language is English.
    assert.deepEqual(await shown(desktop, 'main'), { lang: 'en', dir: 'ltr', library: 'Library' });

    // A game whose site refuses the connection shows its failure in the launcher's language.
    sites = await startFixtureSites({ absent: [REFUSING] });
    await ask(desktop, 'main', `(show('settings'), document.querySelector('#s-language [data-language="ar"]').click(), true)`);
    await waitFor(async () => JSON.parse(readFileSync(join(desktop.dataFolder, 'settings.json'), 'utf8')).language === 'ar', { what: 'language in settings.json' });
    assert.deepEqual(await shown(desktop, 'main'), { lang: 'ar', dir: 'rtl', library: 'المكتبة' });
    assert.equal((await callAsPage(desktop, reports, 'main', 'play', { game: 'moonbase', replace: true })).value, null);
    const failed = await waitFor(async () => (await listWindows(desktop)).find((w) => w.title === 'Apollo FTW Moonbase'), { what: 'the game window' });
    await pageReady(desktop, reports, 'game-moonbase', (href) => href.startsWith('vomlar-app://load-error/'));
    const failure = await ask(desktop, 'game-moonbase', `[document.documentElement.lang, document.documentElement.dir, document.title, document.getElementById('retry').textContent, getComputedStyle(document.querySelector('.address')).direction]`);
    assert.deepEqual(failure, ['ar', 'rtl', 'تعذّر تحميل Apollo FTW Moonbase', 'إعادة المحاولة', 'ltr']);
    await shot(desktop, failed, 'ar-load-failure');

    // The overlay over a running game follows a switch made in the main window without a reload.
    assert.equal((await callAsPage(desktop, reports, 'main', 'play', { game: 'mirelund', replace: true })).value, null);
    const game = await waitFor(async () => (await listWindows(desktop)).find((w) => w.title === 'Mirelund'), { what: 'the game window' });
    await sites.report((r) => r.kind === 'document' && r.where === 'top', 'the game page');
    await desktop.x('xdotool', ['windowactivate', '--sync', game.id]);
    await desktop.x('xdotool', ['key', '--clearmodifiers', 'shift+Tab']);
    const overlay = await waitFor(async () => (await listWindows(desktop)).find((w) => w.title === 'VOMLAR overlay'), { what: 'the overlay' });
    await pageReady(desktop, reports, 'overlay');
    await waitFor(async () => ask(desktop, 'overlay', 'overlayVisible'), { what: 'the overlay shown' });
    assert.deepEqual(await shown(desktop, 'overlay'), { lang: 'ar', dir: 'rtl', library: 'المكتبة' });
    await shot(desktop, overlay, 'ar-overlay');
    const marker = await ask(desktop, 'overlay', `(window.__notReloaded = true, true)`);
    assert.equal(marker, true);
    await ask(desktop, 'main', `(document.querySelector('#s-language [data-language="zh-CN"]').click(), true)`);
    await waitFor(async () => (await shown(desktop, 'overlay')).library === '游戏库', { what: 'the overlay in Chinese' });
    assert.equal(await ask(desktop, 'overlay', 'window.__notReloaded === true && document.documentElement.dir'), 'ltr');
    await shot(desktop, overlay, 'zh-CN-overlay');
    await evaluate(desktop, 'overlay', `document.getElementById('ov-exit').click()`);
    await ask(desktop, 'overlay', `(document.getElementById('confirm-yes').click(), true)`);
    await waitFor(async () => !(await listWindows(desktop)).some((w) => w.title === 'Mirelund'), { what: 'the game closed' });

    // Closed and started again: the first screen is already in Chinese.
    await desktop.x('wmctrl', ['-ic', main.id]);
    assert.equal((await launcher.exited).code, 0);
    launcher = launch(desktop);
    main = await mainWindow(desktop);
    await pageReady(desktop, reports, 'main');
    assert.deepEqual(await shown(desktop, 'main'), { lang: 'zh-CN', dir: 'ltr', library: '游戏库' });
    await views(desktop, main, 'zh-CN');
    await ask(desktop, 'main', `(document.querySelector('#s-language [data-language="ar"]').click(), true)`);
    await views(desktop, main, 'ar');
  } finally {
    await sites?.close();
    await desktop.stop();
  }
});

test("System follows the desktop's locale, in the page and in what the launcher says itself", async () => {
  const desktop = await startDesktop();
  try {
    // A locale that need not be installed: the launcher reads the variable, as gettext would.
    desktop.env.LANG = 'es_ES.UTF-8';
    launch(desktop);
    await mainWindow(desktop);
    await pageReady(desktop, reports, 'main');
    assert.deepEqual(await shown(desktop, 'main'), { lang: 'es', dir: 'ltr', library: 'Biblioteca' });
    assert.deepEqual(await ask(desktop, 'main', 'navigator.languages'), ['es']);
  } finally {
    await desktop.stop();
  }
});
