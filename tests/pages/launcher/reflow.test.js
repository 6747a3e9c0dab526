'use strict';
// Reflow: in a window 320 px wide (a 1280 px window at 400 % zoom) every view, signed out and in,
// fits the width without the page scrolling sideways, every section button and game tab is on
// screen, and the on-screen keyboard fits. Wide data (the operators market) scrolls in its own box.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { eachState, worldSuite } = require('./a11y-world');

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
  const suite = worldSuite();

  for (const signedIn of [false, true]) {
    it((signedIn ? 'signed in' : 'signed out') + ': every view fits the width', async () => {
      const launcher = await suite.open({ signedIn, viewport: { width: WIDTH, height: 640 } });
      try {
        const found = {};
        await eachState(launcher.page, signedIn, async (name) => {
          const out = await overflow(launcher.page);
          if (out.length) found[name] = out;
        });
        assert.deepEqual(found, {});
      } finally {
        await launcher.context.close();
      }
    });
  }
});
