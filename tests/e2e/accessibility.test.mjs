// What a screen reader finds in the real launcher: on a desktop with the accessibility bus, the
// AT-SPI tree (read with Debian's pyatspi) names the main window, its section buttons, the overlay
// over a game, and a new chat message lands in the chat's live region.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { startDesktop, waitFor } from './lib/desktop.mjs';
import { launch, mainWindow, startReports, callAsPage, pageReady, askPage, serviceStandIn } from './lib/launcher.mjs';
import { startFixtureSites, PORT } from './games/fixture-sites.mjs';

const run = promisify(execFile);
const TREE_READER = join(dirname(fileURLToPath(import.meta.url)), 'lib', 'atspi_tree.py');

const ME = '0x5aa1c3e9f0b2d4c6a8e0f1b3d5c7e9a1b3d5f701';
const BOB = '0x0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b';
const SECTIONS = ['Library', 'Friends', 'Social', 'Profile', 'My Wallet', 'Settings'];

// The service as the Friends view meets it: one friend online, and the chat with him.
const messages = [{ from: BOB, to: ME, text: 'Up for Mirelund?', at: Date.now() - 60000 }];
const service = serviceStandIn((url) => {
  if (url.pathname === '/api/friends') return { friends: [{ address: BOB, vomlarName: 'Bob', presence: { app: 'vomlar', game: '' } }], incoming: [], outgoing: [] };
  if (url.pathname === '/api/dm') return url.searchParams.get('with') ? { messages } : { unread: {} };
  return undefined;
});

let reports;
let sites;
before(async () => {
  reports = await startReports({ forward: service });
  sites = await startFixtureSites();
});
after(async () => {
  await sites.close();
  await reports.close();
});

// Every window of the launcher's accessible application, with the named nodes and live regions.
async function tree(desktop) {
  const { stdout } = await run('/usr/bin/python3', [TREE_READER, 'vomlar'], { env: desktop.env, maxBuffer: 64 << 20, timeout: 60000 });
  return JSON.parse(stdout);
}

const windowNamed = (t, name) => t.windows.find((w) => w.name === name);
const buttonsOf = (w) => (w ? w.nodes.filter((n) => n.role === 'push button' || n.role === 'button').map((n) => n.name) : []);

test('the accessibility tree names the windows and the sections, and a new message reaches the live log', async () => {
  const desktop = await startDesktop({ accessibility: true });
  try {
    mkdirSync(desktop.dataFolder, { recursive: true });
    writeFileSync(join(desktop.dataFolder, 'session.json'),
      JSON.stringify({ address: ME, career: ME, expiresAt: Date.now() + 86400000, token: 'e2e.token' }));
    const launcher = launch(desktop);
    await mainWindow(desktop);
    await pageReady(desktop, reports, 'main');

    // The main window and its section bar, as a screen reader reads them.
    const main = await waitFor(async () => {
      const t = await tree(desktop);
      const w = windowNamed(t, 'VOMLAR');
      return w && SECTIONS.every((s) => buttonsOf(w).includes(s)) ? w : null;
    }, { what: 'the main window and its section buttons in the accessibility tree', timeout: 90000, interval: 1000 })
      .catch(async (err) => { throw new Error(err.message + '\n' + launcher.output().slice(-2000) + '\n' + JSON.stringify((await tree(desktop)).windows.map((w) => [w.role, w.name, w.nodes.length]))); });
    assert.equal(main.role, 'frame');

    // A new message in the open chat is added to a live log.
    await askPage(desktop, reports, 'main', `(async () => { show('friends');
      for (let i = 0; i < 200 && !document.querySelector('#f-online .fr'); i++) await new Promise((r) => setTimeout(r, 100));
      document.querySelector('#f-online .fr').click(); return true; })()`);
    messages.push({ from: BOB, to: ME, text: 'The portal is open now.', at: Date.now() });
    const log = await waitFor(async () => {
      const w = windowNamed(await tree(desktop), 'VOMLAR');
      const found = w && w.nodes.find((n) => n.live === 'polite' && n.role === 'log');
      return found && found.text.includes('The portal is open now.') ? found : null;
    }, { what: 'the new message in the live log', timeout: 60000, interval: 1000 });
    assert.equal(log.name, 'Messages');

    // Over a running game, the overlay is a window of its own name with the same sections.
    const played = await callAsPage(desktop, reports, 'main', 'play', { game: 'tanuki' });
    assert.equal(played.value, null, JSON.stringify(played));
    await sites.report((r) => r.kind === 'document' && r.where === 'top' && r.host === `127.0.0.9:${PORT}`, 'the game page');
    const toggled = await callAsPage(desktop, reports, 'main', 'toggle_overlay');
    assert.equal(toggled.value, null, JSON.stringify(toggled));
    await pageReady(desktop, reports, 'overlay');
    const overlay = await waitFor(async () => {
      const t = await tree(desktop);
      const w = windowNamed(t, 'VOMLAR overlay');
      return w && SECTIONS.every((s) => buttonsOf(w).includes(s)) && windowNamed(t, 'Tanuki Sunset') ? w : null;
    }, { what: 'the overlay and the game window in the accessibility tree', timeout: 90000, interval: 1000 });
    assert.ok(buttonsOf(overlay).includes('Return to game'));
    assert.ok(buttonsOf(overlay).includes('Exit game'));

    // VOMLAR_A11Y_TREE=<file> keeps what the screen reader found, for review.
    if (process.env.VOMLAR_A11Y_TREE) {
      const t = await tree(desktop);
      const summary = t.windows.map((w) => ({ role: w.role, name: w.name, buttons: buttonsOf(w).slice(0, 12), live: w.nodes.filter((n) => n.live) }));
      writeFileSync(process.env.VOMLAR_A11Y_TREE, JSON.stringify({ log, windows: summary }, null, 1));
    }
  } finally {
    await desktop.stop();
  }
});
