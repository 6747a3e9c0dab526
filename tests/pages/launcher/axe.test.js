'use strict';
// axe-core over every view and dialog of the launcher page, signed out and in, in each of the five
// themes (and the overlay's Friends view), at the WCAG 2.2 A and AA rules. Each state × theme is
// one test, so a failure names where the player meets the fault. VOMLAR_A11Y_TABLE=<file> writes
// the results as a table.
const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const { THEME_KEYS, eachState, worldSuite, axe, shownFor } = require('./a11y-world');

// The page a game window shows when its site cannot be loaded, as the launcher builds it.
const LOAD_FAILURE_PAGE = process.env.VOMLAR_LOAD_FAILURE_PAGE;

const table = {};
function record(row, theme, count) {
  (table[row] = table[row] || {})[theme] = count;
}

describe('axe-core over every view', () => {
  const suite = worldSuite();
  after(() => {
    if (process.env.VOMLAR_A11Y_TABLE) {
      const lines = ['| state | ' + THEME_KEYS.join(' | ') + ' |', '|---|' + THEME_KEYS.map(() => '---').join('|') + '|'];
      for (const [row, cells] of Object.entries(table)) lines.push('| ' + row + ' | ' + THEME_KEYS.map((t) => (t in cells ? cells[t] : '')).join(' | ') + ' |');
      fs.writeFileSync(process.env.VOMLAR_A11Y_TABLE, lines.join('\n') + '\n');
    }
  });

  for (const signedIn of [false, true]) {
    for (const theme of THEME_KEYS) {
      it((signedIn ? 'signed in' : 'signed out') + ', theme ' + theme, async () => {
        const launcher = await suite.open({ signedIn, theme });
        try {
          const found = {};
          await eachState(launcher.page, signedIn, async (name) => {
            const violations = await axe(launcher.page);
            record((signedIn ? 'in: ' : 'out: ') + name, theme, violations.length);
            if (violations.length) found[name] = violations;
          });
          assert.deepEqual(found, {});
          assert.deepEqual(launcher.problems, []);
        } finally {
          await launcher.context.close();
        }
      });
    }
  }

  it("the game window's load-failure page, wide and 320 px narrow, by keyboard", { skip: !LOAD_FAILURE_PAGE && 'VOMLAR_LOAD_FAILURE_PAGE names no page printer' }, async () => {
    const html = execFileSync(LOAD_FAILURE_PAGE, { encoding: 'utf8' });
    for (const width of [1280, 320]) {
      const context = await suite.browser().newContext({ viewport: { width, height: 700 } });
      try {
        const page = await context.newPage();
        await page.setContent(html);
        assert.deepEqual(await axe(page), [], width + ' px');
        record('game load failure (' + width + ' px)', 'vomlar', 0);
        assert.ok(await page.evaluate(() => document.scrollingElement.scrollWidth <= innerWidth), 'no sideways scroll at ' + width + ' px');
        // The page opens on "Try again"; Tab reaches "Back to library", each with a visible ring.
        const focus = () => page.evaluate(() => [document.activeElement.id, getComputedStyle(document.activeElement).outlineStyle]);
        await page.keyboard.press('Tab');
        await page.keyboard.press('Shift+Tab');
        assert.deepEqual(await focus(), ['retry', 'solid']);
        await page.keyboard.press('Tab');
        assert.deepEqual(await focus(), ['leave', 'solid']);
        assert.equal(await page.getAttribute('[role="alert"] h1', 'id'), 'failure-title');
      } finally {
        await context.close();
      }
    }
  });

  for (const theme of THEME_KEYS) {
    it('overlay Friends view, theme ' + theme, async () => {
      const launcher = await suite.open({ signedIn: true, theme, mode: 'overlay' });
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
