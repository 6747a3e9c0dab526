'use strict';
// Reflow: in a window 320 px wide (a 1280 px window at 400 % zoom) every view, signed out and in,
// fits the width without the page scrolling sideways, every section button and game tab is on
// screen, and the on-screen keyboard fits. Wide data (the operators market) scrolls in its own box.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startPageServer, launchBrowser } = require('./harness');
const { STATES, openWorld } = require('./a11y-world');

const WIDTH = 320;

// What sticks out of the window: the page's own overflow, and controls cut off at either edge.
const overflow = (page) =>
  page.evaluate(() => {
    const out = [];
    const root = document.scrollingElement;
    if (root.scrollWidth > innerWidth) out.push('the page is ' + root.scrollWidth + ' px wide');
    const seen = (n) => n.getClientRects().length > 0 && !n.closest('[hidden]');
    const controls = [...document.querySelectorAll('#nav button, .tabs button, #osk button, #confirm button, #p-names button, #top button')].filter(seen);
    for (const node of controls) {
      const box = node.getBoundingClientRect();
      if (box.left < 0 || box.right > innerWidth) out.push((node.id || node.textContent.trim()) + ' spans ' + Math.round(box.left) + '..' + Math.round(box.right));
    }
    return out;
  });

describe('reflow at 320 px', () => {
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

  for (const signedIn of [false, true]) {
    it((signedIn ? 'signed in' : 'signed out') + ': every view fits the width', async () => {
      const launcher = await openWorld(browser, server, { signedIn, viewport: { width: WIDTH, height: 640 } });
      try {
        const found = {};
        for (const [name, state] of Object.entries(STATES)) {
          if ((state.signedIn && !signedIn) || (state.signedOut && signedIn)) continue;
          await state.put(launcher.page, signedIn);
          const out = await overflow(launcher.page);
          if (out.length) found[name] = out;
          if (name === 'confirm box') await launcher.page.evaluate(() => window.confirmCancel());
          if (name === 'name picker') await launcher.page.keyboard.press('Escape');
        }
        assert.deepEqual(found, {});
      } finally {
        await launcher.context.close();
      }
    });
  }
});
