'use strict';
// Controller navigation keeps its focus candidates between moves; every change to the page must
// still be seen by the very next move, so that the focus never lands on an element that is gone,
// hidden, disabled or somewhere else by now.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { padSuite, DOWN, RIGHT, fixture } = require('./pad-harness');

const suite = padSuite();

describe('a change to the page between two moves', () => {
  it('is seen by the next move, whatever the change', async () => {
    const p = await suite.open();
    // In a row, left to right: from, near, next, last. "next" sits in a wrapper that stays laid
    // out even with the hidden attribute, so only the attribute can keep the focus off it.
    const layout = [
      { id: 'from', x: 200, y: 200 },
      { id: 'near', x: 300, y: 200 },
      { id: 'next', x: 400, y: 200, wrap: { attrs: { id: 'wrap' }, style: 'display:block !important' } },
      { id: 'last', x: 500, y: 200 },
    ];
    // [what, change made after the first move, where the second move right goes]
    const cases = [
      ['nothing changed', () => {}, 'next'],
      ['the next one removed', () => document.getElementById('next').remove(), 'last'],
      ['the next one given the hidden attribute', () => (document.getElementById('next').hidden = true), 'last'],
      ['its wrapper given the hidden attribute', () => (document.getElementById('wrap').hidden = true), 'last'],
      ['the next one disabled', () => (document.getElementById('next').disabled = true), 'last'],
      ['the next one moved behind the focus by its style', () => (document.getElementById('next').style.left = '20px'), 'last'],
      ['the next one made empty by its style', () => (document.getElementById('next').style.width = '0px'), 'last'],
      ['a new row added just ahead', () => {
        const row = document.createElement('button');
        row.id = 'new';
        row.textContent = 'new';
        row.style.cssText = 'position:fixed;margin:0;padding:0;border:0;left:340px;top:190px;width:20px;height:20px;';
        document.getElementById('fx').append(row);
      }, 'new'],
      ['the window narrowed so that nothing ahead is in it any more', () => {}, 'near'],
    ];
    for (const [what, change, expected] of cases) {
      await p.page.setViewportSize({ width: 1280, height: 800 });
      await fixture(p.page, layout, 'from');
      await p.tap(RIGHT);
      assert.equal(await p.focused(), 'near', what + ': the first move');
      await p.page.evaluate(change);
      if (what.startsWith('the window narrowed')) {
        // "next" (390..410 across) and "last" leave it; the move before kept them as candidates.
        // The page hears of it with the next real frame, which the paused clock does not wait for.
        await p.page.evaluate(() => {
          window.__resized = new Promise((done) => addEventListener('resize', done, { once: true }));
        });
        await p.page.setViewportSize({ width: 380, height: 800 });
        await p.page.evaluate(() => window.__resized);
      }
      await p.tap(RIGHT);
      assert.equal(await p.focused(), expected, what);
    }
    assert.deepEqual(p.problems, []);
    await p.context.close();
  });

  it('after a view switch, moves only among what the new view shows', async () => {
    const p = await suite.open();
    // Down the library a few times, so the kept list is the library's.
    for (let i = 0; i < 3; i++) await p.tap(DOWN);
    const before = await p.focused();
    assert.ok(before, 'the library took the focus');
    await p.page.evaluate(() => show('settings'));
    const visited = [];
    for (let i = 0; i < 6; i++) {
      await p.tap(DOWN);
      visited.push(
        await p.page.evaluate(() => {
          const f = document.activeElement;
          return { id: f.id || f.textContent, shown: f.isConnected && !f.closest('[hidden]'), inLibrary: !!f.closest('#view-library') };
        })
      );
    }
    for (const v of visited) {
      assert.ok(v.shown, v.id + ' is shown');
      assert.ok(!v.inLibrary, v.id + ' is not in the hidden library');
    }
    // The moves went somewhere: the settings view is more than one candidate tall.
    assert.ok(new Set(visited.map((v) => v.id)).size > 1, JSON.stringify(visited));
    assert.deepEqual(p.problems, []);
    await p.context.close();
  });
});
