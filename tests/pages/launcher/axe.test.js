'use strict';
// axe-core over every view and dialog of the launcher page, signed out and in, in each of the five
// themes (and the overlay's Friends view), at the WCAG 2.2 A and AA rules. Each state × theme is
// one test, so a failure names where the player meets the fault. VOMLAR_A11Y_TABLE=<file> writes
// the results as a table.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { startPageServer, launchBrowser } = require('./harness');
const { THEME_KEYS, STATES, openWorld, axe, shownFor } = require('./a11y-world');

const table = {};
function record(row, theme, count) {
  (table[row] = table[row] || {})[theme] = count;
}

describe('axe-core over every view', () => {
  let server;
  let browser;
  before(async () => {
    server = await startPageServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    if (process.env.VOMLAR_A11Y_TABLE) {
      const lines = ['| state | ' + THEME_KEYS.join(' | ') + ' |', '|---|' + THEME_KEYS.map(() => '---').join('|') + '|'];
      for (const [row, cells] of Object.entries(table)) lines.push('| ' + row + ' | ' + THEME_KEYS.map((t) => (t in cells ? cells[t] : '')).join(' | ') + ' |');
      fs.writeFileSync(process.env.VOMLAR_A11Y_TABLE, lines.join('\n') + '\n');
    }
  });

  for (const signedIn of [false, true]) {
    for (const theme of THEME_KEYS) {
      it((signedIn ? 'signed in' : 'signed out') + ', theme ' + theme, async () => {
        const launcher = await openWorld(browser, server, { signedIn, theme });
        try {
          const found = {};
          for (const [name, state] of Object.entries(STATES)) {
            if ((state.signedIn && !signedIn) || (state.signedOut && signedIn)) continue;
            await state.put(launcher.page, signedIn);
            const violations = await axe(launcher.page);
            record((signedIn ? 'in: ' : 'out: ') + name, theme, violations.length);
            if (violations.length) found[name] = violations;
            if (name === 'confirm box') await launcher.page.evaluate(() => window.confirmCancel());
            if (name === 'name picker') await launcher.page.keyboard.press('Escape');
          }
          assert.deepEqual(found, {});
          assert.deepEqual(launcher.problems, []);
        } finally {
          await launcher.context.close();
        }
      });
    }
  }

  for (const theme of THEME_KEYS) {
    it('overlay Friends view, theme ' + theme, async () => {
      const launcher = await openWorld(browser, server, { signedIn: true, theme, mode: 'overlay' });
      try {
        await launcher.emit('vomlar://overlay-shown', 'mirelund');
        await shownFor(launcher.page, '#f-online .fr');
        await launcher.page.click('#f-online .fr');
        await shownFor(launcher.page, '#chat-log .bubble.me');
        const violations = await axe(launcher.page);
        record('overlay: friends', theme, violations.length);
        assert.deepEqual(violations, []);
      } finally {
        await launcher.context.close();
      }
    });
  }
});
