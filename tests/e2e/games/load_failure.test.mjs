// A game whose site cannot be loaded: the game window shows the launcher's own page with the
// game's name and what went wrong, "Try again" loads the game once its site answers, "Back to
// library" closes the game, Shift+Tab still opens the overlay, and the page has no rights.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktop, waitFor, listWindows, sameWindow } from '../lib/desktop.mjs';
import { launch, mainWindow, startReports, callAsPage, evaluate, pageReady } from '../lib/launcher.mjs';
import { startFixtureSites, PORT } from './fixture-sites.mjs';

const REFUSING = '127.0.0.10'; // Apollo FTW Moonbase: nothing listens there
const UNTRUSTED = '127.0.0.11'; // Cambria: a certificate nobody trusts

let reports;
let sites;
before(async () => {
  reports = await startReports();
  sites = await startFixtureSites({ absent: [REFUSING], untrusted: [UNTRUSTED] });
});
after(async () => {
  await sites.close();
  await reports.close();
});

const FAILURE_PAGE = (href) => href.startsWith('vomlar-app://load-error/');

// What the window's page shows, and where the element `id` is on the screen.
async function look(desktop, label, id) {
  const reply = reports.newId();
  const answer = reports.expect(reply);
  await evaluate(desktop, label, `(() => {
    const box = document.getElementById(${JSON.stringify(id)}).getBoundingClientRect();
    fetch(${JSON.stringify(reports.url)}, { method: 'POST', body: JSON.stringify({ id: ${JSON.stringify(reply)},
      href: location.href, title: document.title, text: document.body.innerText,
      x: Math.round(window.screenX + box.left + box.width / 2), y: Math.round(window.screenY + box.top + box.height / 2) }) });
  })()`);
  return answer;
}

async function click(desktop, window, { x, y }) {
  await desktop.x('xdotool', ['windowactivate', '--sync', window.id]);
  await desktop.x('xdotool', ['mousemove', '--sync', String(x), String(y)]);
  await desktop.x('xdotool', ['click', '1']);
}

async function withGame(game, title, body) {
  const desktop = await startDesktop();
  try {
    launch(desktop);
    const main = await mainWindow(desktop);
    await pageReady(desktop, reports, 'main');
    const played = await callAsPage(desktop, reports, 'main', 'play', { game, replace: true });
    assert.equal(played.value, null, JSON.stringify(played));
    const window = await waitFor(async () => (await listWindows(desktop)).find((w) => w.title === title), { what: title });
    await pageReady(desktop, reports, `game-${game}`, FAILURE_PAGE);
    await body({ desktop, main, window, label: `game-${game}` });
  } finally {
    await desktop.stop();
  }
}

const CASES = [
  { game: 'moonbase', title: 'Apollo FTW Moonbase', host: REFUSING, says: 'refused the connection' },
  { game: 'cambria', title: 'Cambria', host: UNTRUSTED, says: 'did not show a certificate that can be trusted' },
];

for (const { game, title, host, says } of CASES) {
  test(`${title}: our page names the game and says what went wrong; Back to library closes the game`, () =>
    withGame(game, title, async ({ desktop, main, window, label }) => {
      const page = await look(desktop, label, 'leave');
      assert.match(page.text, new RegExp(`${title} could not be loaded`));
      assert.match(page.text, new RegExp(says));
      assert.match(page.text, new RegExp(`https://${host.replace(/\./g, '\\.')}:${PORT}/`));
      assert.match(page.text, /Try again/);
      assert.equal(page.title, `${title} could not be loaded`);

      // None of the game's rights: the page can call nothing.
      const refused = await callAsPage(desktop, reports, label, 'set_room', { code: 'room-1' });
      assert.match(refused.error ?? '', /not permitted/i, JSON.stringify(refused));

      // Shift+Tab, a real key press, lays the overlay over the game window.
      await desktop.x('xdotool', ['windowactivate', '--sync', window.id]);
      await desktop.x('xdotool', ['key', '--clearmodifiers', 'shift+Tab']);
      const overlay = await waitFor(async () => (await listWindows(desktop)).find((w) => w.title === 'VOMLAR overlay'),
        { what: 'the overlay over the failed game' });
      assert.deepEqual([overlay.x, overlay.y, overlay.width, overlay.height], [0, 0, 1920, 1080]);
      assert.equal((await callAsPage(desktop, reports, 'main', 'toggle_overlay')).value, null);
      await waitFor(async () => !(await listWindows(desktop)).some((w) => sameWindow(w.id, overlay.id)), { what: 'the overlay to hide' });

      // A real click on "Back to library": the game window goes, the library stays.
      await click(desktop, window, await look(desktop, label, 'leave'));
      await waitFor(async () => !(await listWindows(desktop)).some((w) => w.title === title), { what: 'the game window to close' });
      assert.ok((await listWindows(desktop)).some((w) => sameWindow(w.id, main.id)), 'the main window is still there');
      assert.deepEqual((await callAsPage(desktop, reports, 'main', 'games_open')).value, []);
    }));
}

test('Try again loads the game once its site answers', () =>
  withGame('moonbase', 'Apollo FTW Moonbase', async ({ desktop, window, label }) => {
    await sites.close();
    sites = await startFixtureSites({ untrusted: [UNTRUSTED] });
    await click(desktop, window, await look(desktop, label, 'retry'));
    const top = await sites.report((r) => r.kind === 'document' && r.where === 'top' && r.host === `${REFUSING}:${PORT}`, 'the game page');
    assert.equal(top.gameScript, true, 'the game page has its scripts again');
    sites.received.length = 0;
    await sites.close();
    sites = await startFixtureSites({ absent: [REFUSING], untrusted: [UNTRUSTED] });
  }));
