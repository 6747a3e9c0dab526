'use strict';
// The Settings view: themes followed across windows, display mode with F11, the Remix row, and
// what web mode hides.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startPageServer, launchBrowser, openLauncher } = require('./harness');

let server;
let browser;
before(async () => {
  server = await startPageServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const ROLES = ['ink', 'rail', 'panel', 'panel2', 'line', 'fg', 'dim', 'amber', 'amber-ink', 'teal'];
const colours = (page) => page.evaluate((roles) => {
  const s = getComputedStyle(document.documentElement);
  return Object.fromEntries(['up', 'down', ...roles].map((r) => [r, s.getPropertyValue('--' + r).trim()]));
}, ROLES);
const pressedTheme = (page) => page.evaluate(() => [...document.querySelectorAll('#s-themes [aria-pressed="true"]')].map((b) => b.dataset.theme));

describe('themes', () => {
  it('lists the five themes and applies a chosen one to all ten roles, leaving the fixed two', async () => {
    const { page, context } = await openLauncher(browser, server);
    await page.click('#nav-settings');
    const grid = await page.evaluate(() => [...document.querySelectorAll('#s-themes > button')].map((b) => [
      b.dataset.theme, b.querySelector('.theme-name').textContent, b.querySelector('.theme-note').textContent, b.querySelectorAll('.swatch').length]));
    assert.deepEqual(grid, [
      ['vomlar', 'VOMLAR', "Slate, amber and teal. The launcher's own.", 4],
      ['gravepit', 'Gravepit', 'Near-black and one red.', 4],
      ['mlg', 'MLG', 'Red, blue and white.', 4],
      ['kawaii', 'Kawaii', 'Pink and lilac.', 4],
      ['hood', 'Hood', 'Black and money green.', 4],
    ]);
    // The page's built-in colours are the launcher's own theme.
    const builtIn = await page.evaluate(() => {
      const probe = document.createElement('div');
      document.body.append(probe);
      return getComputedStyle(document.body).backgroundColor;
    });
    assert.equal(builtIn, 'rgb(13, 20, 24)');
    assert.deepEqual(await pressedTheme(page), ['vomlar']);
    await page.click('[data-theme="kawaii"]');
    assert.deepEqual(await colours(page), {
      up: '#6fcf7c', down: '#e5695e', ink: '#1a0a16', rail: '#2a0f22', panel: '#34142b', panel2: '#421a37', line: '#6b2a52',
      fg: '#fff5fa', dim: '#e3a9c9', amber: '#ff6fb5', 'amber-ink': '#1a0a16', teal: '#c084fc',
    });
    assert.deepEqual(await pressedTheme(page), ['kawaii']);
    assert.equal(await page.evaluate(() => localStorage.getItem('vomlar.theme')), 'kawaii');
    await context.close();
  });

  it('a second window follows a choice at once and falls back to the default when the key goes', async () => {
    const context = await browser.newContext();
    const main = await openLauncher(browser, server, { context });
    const overlay = await openLauncher(browser, server, { context, mode: 'overlay', answers: { session: { value: null } } });
    await main.page.evaluate(() => show('settings'));
    await main.page.click('[data-theme="hood"]');
    await overlay.page.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue('--ink').trim() === '#070b08');
    assert.deepEqual(await pressedTheme(overlay.page), ['hood']);
    await overlay.page.evaluate(() => { show('settings'); document.querySelector('[data-theme="mlg"]').click(); });
    await main.page.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue('--amber').trim() === '#e6485b');
    await overlay.page.evaluate(() => localStorage.removeItem('vomlar.theme'));
    await main.page.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue('--ink').trim() === '#0d1418');
    assert.deepEqual(await pressedTheme(main.page), ['vomlar']);
    await context.close();
  });

  it('shows an unknown stored key as the default theme and leaves the key stored', async () => {
    const context = await browser.newContext();
    await context.addInitScript(() => localStorage.setItem('vomlar.theme', 'neon-from-a-later-version'));
    const { page } = await openLauncher(browser, server, { context });
    assert.deepEqual(await pressedTheme(page), ['vomlar']);
    assert.equal((await colours(page)).ink, '#0d1418');
    assert.equal(await page.evaluate(() => localStorage.getItem('vomlar.theme')), 'neon-from-a-later-version');
    await context.close();
  });
});

describe('display and Remix', () => {
  it('draws the native settings, and F11 and the buttons call set_display', async () => {
    const { page, context, calls } = await openLauncher(browser, server, { answers: { get_settings: { value: { fullscreen: true } } } });
    await page.click('#nav-settings');
    const pressed = () => page.evaluate(() => [...document.querySelectorAll('#s-display [aria-pressed="true"]')].map((b) => b.textContent));
    await page.waitForFunction(() => document.querySelector('#s-display [data-fs="true"]').getAttribute('aria-pressed') === 'true');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('s-remix-status').textContent, document.getElementById('s-remix').textContent]),
      ['Not connected', 'Connect Remix account']);
    await page.keyboard.press('F11');
    assert.deepEqual(await pressed(), ['Windowed']);
    await page.keyboard.press('F11');
    assert.deepEqual(await pressed(), ['Fullscreen']);
    await page.click('#s-display [data-fs="true"]');
    await page.click('#s-display [data-fs="false"]');
    assert.deepEqual((await calls('set_display')).map((c) => c.args.fullscreen), [false, true, true, false]);
    await context.close();
  });

  it('leaves F11 alone in the overlay', async () => {
    const { page, context, calls } = await openLauncher(browser, server, { mode: 'overlay', answers: { session: { value: null } } });
    const prevented = await page.evaluate(() => {
      const e = new KeyboardEvent('keydown', { key: 'F11', bubbles: true, cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(prevented, false);
    assert.deepEqual(await calls('set_display'), []);
    await context.close();
  });

  it('follows the Remix event and connects from the overlay after hiding it', async () => {
    const o = await openLauncher(browser, server, { mode: 'overlay', answers: { session: { value: null }, get_settings: { value: { fullscreen: false, remix: true } } } });
    const row = () => o.page.evaluate(() => [document.getElementById('s-remix-status').textContent, document.getElementById('s-remix-status').classList.contains('on'), document.getElementById('s-remix').textContent]);
    await o.page.waitForFunction(() => document.getElementById('s-remix-status').textContent === 'Connected');
    assert.deepEqual(await row(), ['Connected', true, 'Switch Remix account']);
    await o.emit('vomlar://remix', false);
    assert.deepEqual(await row(), ['Not connected', false, 'Connect Remix account']);
    await o.emit('vomlar://remix', true);
    assert.deepEqual(await row(), ['Connected', true, 'Switch Remix account']);
    await o.page.evaluate(() => { overlayVisible = true; show('settings'); });
    await o.page.click('#s-remix');
    const order = (await o.calls()).map((c) => c.command).filter((c) => c === 'toggle_overlay' || c === 'connect_remix');
    assert.deepEqual(order, ['toggle_overlay', 'connect_remix']);
    assert.equal(await o.page.evaluate(() => overlayVisible), false);
    await o.context.close();
  });

  it('hands an event that came before the later scripts had run to their handler once they have, and to no handler twice', async () => {
    // The shell delivers a window's waiting events when its page has loaded, which is before the
    // scripts the first screen does not need (Settings among them) have run.
    const init = {
      fn: () => {
        window.addEventListener('load', () => {
          window.__updNotices = 0;
          new MutationObserver((changes) => { window.__updNotices += changes.length; }).observe(document.getElementById('upd'), { childList: true });
          window.__readyAtLoad = document.documentElement.dataset.scripts === 'ready';
          window.__emit('vomlar://updating', '9.9.9'); // app.js listens from the start
          window.__emit('vomlar://remix', true); // settings.js, not yet run
        });
      },
    };
    const { page, context } = await openLauncher(browser, server, { init, answers: { get_settings: { hold: true } } });
    assert.equal(await page.evaluate(() => window.__readyAtLoad), false, 'the event came before the later scripts');
    assert.equal(await page.evaluate(() => document.getElementById('s-remix-status').textContent), 'Connected');
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.deepEqual(await page.evaluate(() => [document.getElementById('upd').textContent, window.__updNotices]),
      ['Updating VOMLAR to 9.9.9. It restarts by itself in a moment.', 1]);
    await context.close();
  });

  it('keeps the last known state when the native calls fail', async () => {
    const { page, context } = await openLauncher(browser, server, { answers: { get_settings: { reject: 'No data folder' }, set_display: { reject: 'no window' }, connect_remix: { reject: 'busy' } } });
    await page.click('#nav-settings');
    await page.click('#s-display [data-fs="true"]');
    await page.click('#s-remix');
    const state = await page.evaluate(() => [document.querySelector('#s-display [aria-pressed="true"]').textContent, document.getElementById('s-remix-status').textContent]);
    assert.deepEqual(state, ['Fullscreen', 'Not connected']);
    await context.close();
  });
});

describe('web mode', () => {
  it('hides the desktop-only block, keeps F11 for the browser, and calls nothing native', async () => {
    const { page, context, problems } = await openLauncher(browser, server, { mode: 'web' });
    await page.click('#nav-settings');
    const state = await page.evaluate(() => {
      const e = new KeyboardEvent('keydown', { key: 'F11', bubbles: true, cancelable: true });
      window.dispatchEvent(e);
      return {
        web: document.documentElement.classList.contains('web'),
        deskShown: [...document.querySelectorAll('.desk-only')].some((n) => n.getClientRects().length > 0),
        display: document.getElementById('s-display').getClientRects().length,
        remix: document.getElementById('s-remix').getClientRects().length,
        themes: document.getElementById('s-themes').getClientRects().length > 0,
        f11Taken: e.defaultPrevented,
      };
    });
    assert.deepEqual(state, { web: true, deskShown: false, display: 0, remix: 0, themes: true, f11Taken: false });
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('opens Play in a new tab and never asks', async () => {
    const { page, context } = await openLauncher(browser, server, { mode: 'web' });
    await page.click('#game-cambria');
    // The game's site stands in as a plain page so the new tab has somewhere to land.
    await context.route(/^https:\/\//, (route) => route.fulfill({ contentType: 'text/html', body: '<title>game</title>' }));
    const [tab] = await Promise.all([context.waitForEvent('page'), page.click('#play')]);
    await tab.waitForURL(/world=0/);
    const url = new URL(tab.url());
    assert.equal(url.pathname + url.search, '/play/?world=0');
    assert.equal(await page.evaluate(() => window.confirmOpen()), false);
    assert.equal(await page.evaluate(() => launch('gravepit', 'AB12CD')), false);
    await context.close();
  });
});
