'use strict';
// Shared set-up for the controller tests: a scripted navigator.getGamepads and window focus, the
// page on a paused clock (every animation frame is one 16 ms step of the test's clock), a small
// stand-in for the service's friends and identity answers, and fixture layouts.
const { before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startPageServer, launchBrowser, openLauncher, COMPILED_API } = require('./harness');

const T0 = Date.UTC(2026, 0, 5, 12);
const ALICE = '0x5aa1c3e9f0b2d4c6a8e0f1b3d5c7e9a1b3d5f701';
const BOB = '0x0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b';
const FRAME_MS = 16;

// Standard mapping.
const A = 0;
const B = 1;
const LB = 4;
const RB = 5;
const UP = 12;
const DOWN = 13;
const LEFT = 14;
const RIGHT = 15;

// Registers the suite's server and browser; `open(options)` opens a launcher page with a pad.
function padSuite() {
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
  return { open: (options) => openPad(browser, server, options) };
}

// Enough of the service for the Friends view to show its signed-in side; records what is sent.
function friendsApi(requests) {
  return async (route) => {
    const req = route.request();
    const path = req.url().slice(COMPILED_API.length);
    requests.push({ method: req.method(), path, body: req.postData() ? JSON.parse(req.postData()) : null });
    let body = {};
    if (path.startsWith('/friends')) body = { friends: [{ address: BOB, name: 'Bob', presence: { app: 'vomlar', game: '' } }], incoming: [], outgoing: [] };
    if (path.startsWith('/dm')) body = { messages: [] };
    if (path.startsWith('/identity')) body = { chosen: null, options: { gravepit: ['Kim', 'KimTwo'], address: ALICE } };
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) }).catch(() => {});
  };
}

// Runs in the page before its scripts: the controller and the window's input focus, both steered.
function standIns() {
  let pads = [null, null, null, null];
  window.__pad = (state) => {
    if (!state) {
      pads = [null, null, null, null];
      return;
    }
    const buttons = [];
    for (let i = 0; i < 17; i++) {
      const v = state.buttons && state.buttons[i] ? 1 : 0;
      buttons.push({ pressed: v === 1, touched: v === 1, value: v });
    }
    const axes = [0, 1, 2, 3].map((i) => (state.axes ? +state.axes[i] || 0 : 0));
    // A disconnected pad ahead of the real one must be passed over.
    pads = [
      { id: 'Old Pad', index: 0, connected: false, mapping: 'standard', axes: [0, 0, 0, 0], buttons: buttons.map(() => ({ pressed: true, touched: true, value: 1 })) },
      { id: 'Test Pad (STANDARD GAMEPAD)', index: 1, connected: true, mapping: 'standard', timestamp: performance.now(), axes, buttons },
      null,
      null,
    ];
  };
  let focused = true;
  window.__windowFocus = (on) => {
    focused = !!on;
  };
  Navigator.prototype.getGamepads = function getGamepads() {
    return pads;
  };
  Document.prototype.hasFocus = function hasFocus() {
    return focused;
  };
  // Every click that reaches an element, and every form submission, for the tests to read.
  window.__clicks = [];
  window.__submits = [];
  document.addEventListener('click', (e) => window.__clicks.push(e.target.id || e.target.textContent), true);
  document.addEventListener('submit', (e) => {
    window.__submits.push(e.target.id);
    e.preventDefault(); // no page load, whichever script handles the form
  });
}

async function openPad(browser, server, { mode = 'desktop', answers = {}, viewport } = {}) {
  const context = await browser.newContext({ viewport: viewport || { width: 1280, height: 800 } });
  await context.clock.install({ time: T0 });
  await context.clock.pauseAt(T0 + 1000);
  const requests = [];
  await context.route(COMPILED_API + '/**', friendsApi(requests));
  const launcher = await openLauncher(browser, server, { mode, answers: { games_open: { value: [] }, ...answers }, context, init: { fn: standIns } });
  const { page } = launcher;
  const frames = (n = 1) => page.clock.runFor(FRAME_MS * n);
  const pad = (state) => page.evaluate((s) => window.__pad(s), state === undefined ? {} : state);
  const buttons = (...list) => ({ buttons: Object.fromEntries(list.map((b) => [b, 1])) });
  return {
    ...launcher,
    requests,
    frames,
    pad,
    // One press and release, a frame each.
    tap: async (button) => {
      await pad(buttons(button));
      await frames();
      await pad({});
      await frames();
    },
    buttons,
    focused: () =>
      page.evaluate(() => {
        const f = document.activeElement;
        if (!f || f === document.body) return null;
        return f.id || f.textContent;
      }),
    padnav: () => page.evaluate(() => document.body.classList.contains('padnav')),
    state: () =>
      page.evaluate(() => ({
        view,
        osk: window.oskOpen(),
        confirm: window.confirmOpen(),
        overlayVisible,
        clicks: window.__clicks.slice(),
      })),
  };
}

// A layout of its own in place of the page: elements positioned by their centres.
async function fixture(page, items, focus) {
  await page.evaluate(
    ({ items, focus }) => {
      document.getElementById('app').hidden = true;
      const old = document.getElementById('fx');
      if (old) old.remove();
      const root = document.createElement('div');
      root.id = 'fx';
      for (const item of items) {
        const node = document.createElement(item.tag || 'button');
        node.id = item.id;
        if (node.tagName === 'BUTTON' || node.tagName === 'A' || node.tagName === 'DIV') node.textContent = item.id;
        for (const [k, v] of Object.entries(item.attrs || {})) node.setAttribute(k, v);
        const w = item.w === undefined ? 20 : item.w;
        const h = item.h === undefined ? 20 : item.h;
        node.style.cssText =
          `position:fixed;margin:0;padding:0;border:0;overflow:hidden;font-size:1px;left:${item.x - w / 2}px;top:${item.y - h / 2}px;width:${w}px;height:${h}px;` +
          (item.style || '');
        let parent = root;
        if (item.wrap) {
          parent = document.createElement(item.wrap.tag || 'div');
          for (const [k, v] of Object.entries(item.wrap.attrs || {})) parent.setAttribute(k, v);
          parent.style.cssText = item.wrap.style || '';
          root.append(parent);
        }
        parent.append(node);
      }
      document.body.append(root);
      if (document.activeElement) document.activeElement.blur();
      if (focus) document.getElementById(focus).focus();
    },
    { items, focus }
  );
}

const DIRS = { up: UP, down: DOWN, left: LEFT, right: RIGHT };

// Lets the page's own work finish (service answers arrive in real time, timers run on the test's
// clock): steps the clock a frame at a time until `check` holds, for up to 15 s.
async function settle(p, check) {
  const end = Date.now() + 15000;
  while (!(await check()) && Date.now() < end) {
    await p.frames();
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Signs in through the kept session and opens the Friends view with its forms on screen.
async function friendsView(p) {
  await p.page.evaluate((address) => setWallet(address, 'tok'), ALICE);
  await p.page.evaluate(() => show('friends'));
  // The friends script shows the signed-in side once the service has answered.
  await settle(p, () => p.page.evaluate(() => !document.getElementById('f-on').hidden));
  await p.page.evaluate(() => {
    // Before the friends script lands, the signed-in side is shown by hand.
    if (document.getElementById('f-on').hidden) {
      document.getElementById('f-on').hidden = false;
      document.getElementById('f-off').hidden = true;
    }
  });
}

// The friends script, once it has landed, draws and fills the Friends view itself.
const friendsLoaded = (p) => p.page.evaluate(() => typeof window.onOverlayShown === 'function');

// Puts the focus in the chat box: a chat opened with an online friend, or (before the friends
// script lands) the box shown by hand.
async function chatBox(p) {
  if (await friendsLoaded(p)) {
    await p.page.click('#f-online .fr');
    await settle(p, async () => (await p.focused()) === 'chat-in');
  } else {
    await p.page.evaluate(() => {
      document.getElementById('chat-form').hidden = false;
      document.getElementById('chat-in').focus();
    });
  }
  assert.equal(await p.focused(), 'chat-in');
}

const oskLayout = (page) =>
  page.evaluate(() => {
    const osk = document.getElementById('osk');
    return {
      preview: osk.querySelector('.osk-preview').textContent,
      rows: [...osk.querySelectorAll('.osk-row')].map((r) => [...r.querySelectorAll('button')].map((b) => b.textContent).join(' ')),
    };
  });

module.exports = { T0, ALICE, BOB, FRAME_MS, A, B, LB, RB, UP, DOWN, LEFT, RIGHT, DIRS, padSuite, fixture, settle, friendsView, friendsLoaded, chatBox, oskLayout };
