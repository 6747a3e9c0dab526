// Controller navigation in the real launcher: no controller can be plugged into these machines,
// so the harness puts a scripted gamepad behind navigator.getGamepads in the window's page and
// the page's own loop reads it, in the main window and in the overlay over a fixture game.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktop, waitFor, listWindows } from './lib/desktop.mjs';
import { launch, mainWindow, startReports, pageReady, callAsPage, askPage } from './lib/launcher.mjs';
import { startFixtureSites } from './games/fixture-sites.mjs';

let reports;
let sites;
before(async () => {
  reports = await startReports();
  sites = await startFixtureSites();
});
after(async () => {
  await sites?.close();
  await reports?.close();
});

// Runs `expression` in the window's page and answers its value.
const ask = (desktop, label, expression) => askPage(desktop, reports, label, expression);

// The scripted controller: one standard-mapping pad whose buttons the test sets by index.
const INSTALL_PAD = `(() => {
  let pad = null;
  window.__testPad = (down) => {
    const buttons = [];
    for (let i = 0; i < 17; i++) {
      const on = down.includes(i);
      buttons.push({ pressed: on, touched: on, value: on ? 1 : 0 });
    }
    pad = { id: 'Test Pad (STANDARD GAMEPAD)', index: 0, connected: true, mapping: 'standard', timestamp: performance.now(), axes: [0, 0, 0, 0], buttons };
  };
  // A press seen by the page's loop, then a release: two frames each, so that a slow machine
  // cannot stretch the press into a held direction's repeat. A hidden window draws no frames,
  // so a timer ends the wait too.
  const frames = (n) => new Promise((resolve) => {
    const timer = setTimeout(resolve, 1500);
    const step = () => (--n <= 0 ? (clearTimeout(timer), resolve()) : requestAnimationFrame(step));
    requestAnimationFrame(step);
  });
  window.__testTap = async (button) => {
    window.__testPad([button]);
    await frames(2);
    window.__testPad([]);
    await frames(2);
  };
  Navigator.prototype.getGamepads = function getGamepads() { return [pad, null, null, null]; };
  Object.defineProperty(navigator, 'getGamepads', { configurable: true, value: Navigator.prototype.getGamepads });
  window.__testPad([]);
  return typeof navigator.getGamepads;
})()`;

const RB = 5;
const B = 1;
const DOWN = 13;
const RIGHT = 15;

const padState = (desktop, label) =>
  ask(desktop, label, `({
    view,
    focus: document.activeElement ? document.activeElement.id || document.activeElement.textContent.trim() : null,
    padnav: document.body.classList.contains('padnav'),
    hasFocus: document.hasFocus(),
    overlayVisible,
  })`);

async function tap(desktop, label, button) {
  await ask(desktop, label, `window.__testTap(${button})`);
}

async function screenshot(desktop, name) {
  if (process.env.VOMLAR_SCREENSHOT_DIR) await desktop.x('import', ['-window', 'root', `${process.env.VOMLAR_SCREENSHOT_DIR}/${name}.png`]);
}

test('a scripted controller moves the focus and changes sections in the main window and in the overlay over a game', async () => {
  const desktop = await startDesktop();
  try {
    launch(desktop);
    const main = await mainWindow(desktop);
    await waitFor(async () => (await pageReady(desktop, reports, 'main')) === 'vomlar-app://localhost/index.html', { what: 'the launcher page' });
    await desktop.x('xdotool', ['windowactivate', '--sync', main.id]);
    assert.equal(await ask(desktop, 'main', INSTALL_PAD), 'function');
    await waitFor(async () => (await padState(desktop, 'main')).hasFocus, { what: 'the main window to have the input focus' });

    // RB: the next section, its button focused; D-pad right moves the focus along the bar.
    await tap(desktop, 'main', RB);
    await waitFor(async () => (await padState(desktop, 'main')).view === 'friends', { what: 'RB to show Friends' });
    let state = await padState(desktop, 'main');
    assert.deepEqual([state.focus, state.padnav], ['nav-friends', true]);
    await tap(desktop, 'main', RIGHT);
    await waitFor(async () => (await padState(desktop, 'main')).focus === 'nav-social', { what: 'the focus to move right' });
    assert.equal((await padState(desktop, 'main')).view, 'friends', 'moving the focus presses nothing');
    await screenshot(desktop, 'pad-main');
    // B goes back to the Library.
    await tap(desktop, 'main', B);
    await waitFor(async () => (await padState(desktop, 'main')).view === 'library', { what: 'B to show the Library' });

    // A game in front: the main window has no input focus and leaves the controller alone.
    const played = await callAsPage(desktop, reports, 'main', 'play', { game: 'mirelund', join: null, replace: false, name: null });
    assert.equal(played.value, null, JSON.stringify(played));
    const game = await waitFor(async () => (await listWindows(desktop)).find((w) => w.title === 'Mirelund'), { what: 'the game window' });
    await sites.report((r) => r.kind === 'document' && r.where === 'top' && r.host.startsWith('127.0.0.2'), 'the game page');
    await waitFor(async () => !(await padState(desktop, 'main')).hasFocus, { what: 'the main window to lose the input focus' });
    await ask(desktop, 'main', `(window.__testPad([${RB}]), new Promise((r) => setTimeout(r, 600)))`);
    assert.equal((await padState(desktop, 'main')).view, 'library', 'RB held behind the game does nothing');
    await ask(desktop, 'main', 'window.__testPad([])');

    // Shift+Tab brings the overlay up over the game; the controller drives it.
    const overlayWindow = () => listWindows(desktop).then((ws) => ws.find((w) => w.title === 'VOMLAR overlay'));
    await desktop.x('xdotool', ['windowactivate', '--sync', game.id]);
    await desktop.x('xdotool', ['key', '--clearmodifiers', 'shift+Tab']);
    await waitFor(overlayWindow, { what: 'the overlay' });
    await waitFor(async () => (await pageReady(desktop, reports, 'overlay')) === 'vomlar-app://localhost/index.html', { what: 'the overlay page' });
    // The overlay window is made on this first Shift+Tab and told at once that it is shown: the
    // notice waits for its page to load, so the page hears it the first time.
    await waitFor(async () => (await padState(desktop, 'overlay')).overlayVisible, { what: 'the first show to reach the overlay page' });
    assert.equal(await ask(desktop, 'overlay', INSTALL_PAD), 'function');
    await waitFor(async () => {
      const s = await padState(desktop, 'overlay');
      return s.overlayVisible && s.hasFocus && s.view === 'friends';
    }, { what: 'the overlay on screen, focused, on Friends' });

    await tap(desktop, 'overlay', RB);
    await waitFor(async () => (await padState(desktop, 'overlay')).view === 'social', { what: 'RB in the overlay to show Social' });
    state = await padState(desktop, 'overlay');
    assert.deepEqual([state.focus, state.padnav], ['nav-social', true]);
    // Down from the sections' bar leaves it for the view below.
    await tap(desktop, 'overlay', DOWN);
    await waitFor(async () => (await padState(desktop, 'overlay')).focus !== 'nav-social', { what: 'the focus to move down in the overlay' });
    const moved = await padState(desktop, 'overlay');
    assert.ok(await ask(desktop, 'overlay', `document.getElementById('view-social').contains(document.activeElement)`), 'focus in the Social view: ' + moved.focus);
    await screenshot(desktop, 'pad-overlay');

    // B hides the overlay; the game is in front again.
    await tap(desktop, 'overlay', B);
    await waitFor(async () => !(await overlayWindow()), { what: 'B to hide the overlay' });
    // The main window was left as it was.
    assert.equal((await padState(desktop, 'main')).view, 'library');
  } finally {
    await desktop.stop();
  }
});
