// The whole desktop sign-in in the real launcher, against the real vomlar-service: a real click
// on "Connect wallet" hands the hand-off page to the default browser (and opens nothing in the
// launcher), a wallet signs there, the launcher claims the session, keeps it across a restart,
// and "Log out" ends it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, waitFor, listWindows } from './lib/desktop.mjs';
import { launch, mainWindow, startReports, evaluate, pageReady, proxyTo } from './lib/launcher.mjs';
import { startFixtureSites, SANDBOX_HOST, PORT } from './games/fixture-sites.mjs';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');
const { startService } = require('../pages/launcher/service.js');
const { ADDRESS, installWallet } = require('../pages/launcher/test-wallet.js');

const BUILD = process.env.VOMLAR_BUILD_DIR;

let service;
let reports;
let browser;
let sites;
const signouts = []; // every POST /api/signout the launcher made: its token and body
before(async () => {
  service = await startService({ binary: join(BUILD, 'service/vomlar-service'), webRoot: join(BUILD, 'stage/web') });
  const toService = proxyTo(service.origin);
  reports = await startReports({
    forward: (req, res) => {
      if (req.method === 'POST' && req.url === '/api/signout') {
        const chunks = [];
        req.on('data', (c) => chunks.push(c));
        req.on('end', () => {
          signouts.push({ auth: req.headers.authorization, body: Buffer.concat(chunks).toString('utf8') });
          res.setHeader('Access-Control-Allow-Origin', '*');
          res.setHeader('Content-Type', 'application/json');
          res.end('{"ok":true}');
        });
        return;
      }
      toService(req, res);
    },
  });
  sites = await startFixtureSites();
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
});
after(async () => {
  await sites?.close();
  await browser?.close();
  await reports?.close();
  await service?.stop();
});

// The page's sign-in state, and where the element `id` is on the screen.
async function look(desktop, id) {
  const reply = reports.newId();
  const answer = reports.expect(reply);
  await evaluate(desktop, 'main', `(() => {
    const el = document.getElementById(${JSON.stringify(id)});
    const box = el.getBoundingClientRect();
    fetch(${JSON.stringify(reports.url)}, { method: 'POST', body: JSON.stringify({ id: ${JSON.stringify(reply)},
      wallet, button: document.getElementById('wallet-btn').textContent, address: document.getElementById('w-addr').textContent,
      code: document.getElementById('connect-code').textContent, visible: !el.hidden && box.width > 0,
      x: Math.round(window.screenX + box.left + box.width / 2), y: Math.round(window.screenY + box.top + box.height / 2) }) });
  })()`);
  return answer;
}

async function click(desktop, window, id) {
  const { x, y, visible } = await look(desktop, id);
  assert.ok(visible, `#${id} is on screen`);
  await desktop.x('xdotool', ['windowactivate', '--sync', window.id]);
  await desktop.x('xdotool', ['mousemove', '--sync', String(x), String(y)]);
  await desktop.x('xdotool', ['click', '1']);
}

async function startLauncher(desktop) {
  const launcher = launch(desktop);
  const main = await mainWindow(desktop);
  await pageReady(desktop, reports, 'main');
  return { launcher, main };
}

test('Connect wallet signs in through the default browser, survives a restart and logs out, at the service and in the game it was handed to', async () => {
  const desktop = await startDesktop();
  try {
    let { launcher, main } = await startLauncher(desktop);
    const windowsBefore = (await listWindows(desktop)).length;

    await click(desktop, main, 'wallet-btn');
    const handoff = await waitFor(() => desktop.openedUrls().find((u) => u.includes('/wallet?h=')), { what: 'the browser to get the hand-off page' });
    assert.match(handoff, /^http:\/\/127\.0\.0\.1:18787\/wallet\?h=[0-9a-f]{32}$/);
    assert.equal(desktop.openedUrls().length, 1, desktop.openedUrls().join(' '));
    const waiting = await look(desktop, 'connect-code');
    assert.equal(waiting.button, 'Waiting for wallet…');
    assert.equal(waiting.code, handoff.slice(-32, -24).replace(/^(.{4})/, '$1-').toUpperCase());
    // Nothing opened inside the launcher.
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal((await listWindows(desktop)).length, windowsBefore);

    // The player's browser, with a wallet in it, signs the hand-off page's message.
    const context = await browser.newContext();
    const tab = await context.newPage();
    await tab.goto(handoff);
    assert.equal((await tab.locator('#code').textContent()).trim(), waiting.code, 'both show the same code');
    await installWallet(tab);
    await tab.click('#sign');
    // The page asks the service for the message, the wallet signs it, the page posts it.
    await tab.waitForFunction(() => /Signed in as/.test(document.getElementById('status').textContent), null, { timeout: 30000 });
    await context.close();

    const signedIn = await waitFor(async () => {
      const state = await look(desktop, 'logout-btn');
      return state.wallet === ADDRESS ? state : null;
    }, { what: 'the launcher to be signed in', timeout: 30000 });
    assert.equal(signedIn.address, ADDRESS);
    assert.ok(signedIn.visible, 'Log out shows');
    const session = JSON.parse(readFileSync(join(desktop.dataFolder, 'session.json'), 'utf8'));
    assert.equal(session.address, ADDRESS);
    assert.match(session.token, /^[\w-]+\.[\w-]+$/);
    assert.ok(session.expiresAt > Date.now() + 11 * 3600 * 1000);

    // A restart is still signed in.
    await desktop.x('wmctrl', ['-ic', main.id]);
    assert.equal((await launcher.exited).code, 0);
    ({ launcher, main } = await startLauncher(desktop));
    await waitFor(async () => (await look(desktop, 'w-addr')).wallet === ADDRESS, { what: 'the kept session after a restart' });

    // GRAVEPIT hands the session to its Sandbox frame.
    await evaluate(desktop, 'main', `window.__SHELL__.invoke('play', { game: 'gravepit' })`);
    const frameSession = async (asked) => {
      await evaluate(desktop, 'game-gravepit', `document.querySelector('iframe').contentWindow.postMessage({ type: 'fixture:report-session', asked: ${JSON.stringify(asked)} }, '*')`);
      return (await sites.report((r) => r.kind === 'session' && r.asked === asked, `the Sandbox frame's session (${asked})`)).session;
    };
    await sites.report((r) => r.kind === 'document' && r.host === `${SANDBOX_HOST}:${PORT}`, 'the Sandbox frame in GRAVEPIT');
    assert.deepEqual(await frameSession('before'), { address: ADDRESS, career: session.career, token: session.token });

    // Log out ends it, at the service, on screen, on disk and in the game's frame.
    await click(desktop, main, 'logout-btn');
    await waitFor(async () => (await look(desktop, 'wallet-btn')).wallet === null, { what: 'the page to sign out' });
    await waitFor(() => signouts.length === 1, { what: 'the service to be told' });
    assert.deepEqual(signouts, [{ auth: 'Bearer ' + session.token, body: '{}' }]);
    assert.equal(await frameSession('after'), null);
    assert.equal((await look(desktop, 'wallet-btn')).button, 'Connect wallet');
    await waitFor(() => !existsSync(join(desktop.dataFolder, 'session.json'))
      || !JSON.parse(readFileSync(join(desktop.dataFolder, 'session.json'), 'utf8')).token, { what: 'session.json to lose the token' });
  } finally {
    await desktop.stop();
  }
});
