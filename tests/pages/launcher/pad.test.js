'use strict';
// Controller navigation: the focus moving by position on screen, on a fixture layout.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { padSuite, UP, DOWN, RIGHT, DIRS, fixture } = require('./pad-harness');

const suite = padSuite();

describe('moving the focus', () => {
  it('goes to the candidate with the lowest score, ties to the earlier one, and stays when nothing is ahead', async () => {
    const p = await suite.open();
    const from = { id: 'from', x: 400, y: 400 };
    // [what, direction, the other elements in document order, expected focus]
    const cases = [
      ['straight ahead beats a nearer one off to the side', 'right', [{ id: 'far', x: 500, y: 400 }, { id: 'near', x: 440, y: 430 }], 'far'],
      ['a tie (100 against 50 + 2.5 x 20) goes to the first in document order', 'right', [{ id: 'side', x: 450, y: 420 }, { id: 'ahead', x: 500, y: 400 }], 'side'],
      ['the same tie the other way round', 'right', [{ id: 'ahead', x: 500, y: 400 }, { id: 'side', x: 450, y: 420 }], 'ahead'],
      ['down: 120 ahead beats 50 ahead and 40 across', 'down', [{ id: 'side', x: 440, y: 450 }, { id: 'below', x: 400, y: 520 }], 'below'],
      ['4 px ahead is not ahead', 'right', [{ id: 'close', x: 404, y: 400, w: 10, h: 10 }, { id: 'far', x: 700, y: 400 }], 'far'],
      ['5 px ahead is', 'right', [{ id: 'far', x: 700, y: 400 }, { id: 'close', x: 405, y: 400, w: 10, h: 10 }], 'close'],
      ['up takes the one above', 'up', [{ id: 'down', x: 400, y: 500 }, { id: 'up', x: 400, y: 300 }, { id: 'left', x: 300, y: 400 }], 'up'],
      ['down takes the one below', 'down', [{ id: 'up', x: 400, y: 300 }, { id: 'left', x: 300, y: 400 }, { id: 'down', x: 400, y: 500 }], 'down'],
      ['left takes the one on the left', 'left', [{ id: 'right', x: 500, y: 400 }, { id: 'up', x: 400, y: 300 }, { id: 'left', x: 300, y: 400 }], 'left'],
      ['nothing ahead: the focus stays', 'left', [{ id: 'right', x: 600, y: 400 }, { id: 'below', x: 400, y: 700 }], 'from'],
      ['far to the side still counts when ahead', 'left', [{ id: 'right', x: 600, y: 400 }, { id: 'below', x: 300, y: 700 }], 'below'],
      // Each off-screen one would win on its score (about 400) over "other" (600).
      ['partly below the bottom edge counts', 'down', [{ id: 'other', x: 600, y: 500 }, { id: 'edge', x: 400, y: 805 }], 'edge'],
      ['wholly below it does not', 'down', [{ id: 'other', x: 600, y: 500 }, { id: 'off', x: 400, y: 820 }], 'other'],
      ['partly left of the left edge counts', 'left', [{ id: 'other', x: 300, y: 600 }, { id: 'part', x: -5, y: 400, w: 40 }], 'part'],
      ['wholly left of it does not', 'left', [{ id: 'other', x: 300, y: 600 }, { id: 'off', x: -30, y: 400, w: 40 }], 'other'],
      ['a disabled button is passed over', 'right', [{ id: 'off', x: 450, y: 400, attrs: { disabled: '' } }, { id: 'on', x: 600, y: 400 }], 'on'],
      ['so is one under a hidden ancestor, even when laid out', 'right', [{ id: 'under', x: 450, y: 400, wrap: { attrs: { hidden: '' }, style: 'display:block !important' } }, { id: 'on', x: 600, y: 400 }], 'on'],
    ];
    for (const [what, dir, others, expected] of cases) {
      await fixture(p.page, [from, ...others], 'from');
      await p.pad(p.buttons(DIRS[dir]));
      await p.frames();
      await p.pad({});
      await p.frames();
      assert.equal(await p.focused(), expected, what);
    }
    assert.deepEqual(p.problems, []);
    await p.context.close();
  });

  it('counts buttons, links with an address, text inputs and tab stops that are enabled, shown and on screen', async () => {
    const p = await suite.open();
    // [what, the one element to the right of the focus, whether the focus moves to it]
    const cases = [
      ['button', { tag: 'button' }, true],
      ['link with an address', { tag: 'a', attrs: { href: '#x' } }, true],
      ['link without an address', { tag: 'a' }, false],
      ['text input', { tag: 'input', attrs: { type: 'text' } }, true],
      ['input without a type', { tag: 'input' }, true],
      ['check box', { tag: 'input', attrs: { type: 'checkbox' } }, false],
      ['element with tab index 0', { tag: 'div', attrs: { tabindex: '0' } }, true],
      ['element with tab index 2', { tag: 'div', attrs: { tabindex: '2' } }, true],
      ['element with tab index -1', { tag: 'div', attrs: { tabindex: '-1' } }, false],
      ['disabled button', { attrs: { disabled: '' } }, false],
      ['button in a disabled fieldset', { wrap: { tag: 'fieldset', attrs: { disabled: '' } } }, false],
      ['button with the hidden attribute, shown by a style', { attrs: { hidden: '' }, style: 'display:block !important' }, false],
      ['button of no width', { w: 0 }, false],
      ['button of no height', { h: 0 }, false],
      ['button wholly right of the window', { x: 1300 }, false],
      ['button partly inside the window', { x: 1285 }, true],
    ];
    for (const [what, item, moves] of cases) {
      await fixture(p.page, [{ id: 'from', x: 200, y: 200 }, { id: 'it', x: 300, y: 200, ...item }], 'from');
      await p.pad(p.buttons(RIGHT));
      await p.frames();
      await p.pad({});
      await p.frames();
      assert.equal(await p.focused(), moves ? 'it' : 'from', what);
    }
    await p.context.close();
  });

  it('with nothing focused, or a focus that is no candidate, focuses the first candidate in document order', async () => {
    const p = await suite.open();
    const layout = [
      { id: 'trap', tag: 'div', x: 100, y: 100, attrs: { tabindex: '-1' } },
      { id: 'first', x: 900, y: 700 },
      { id: 'second', x: 120, y: 60 },
    ];
    for (const focus of [null, 'trap']) {
      await fixture(p.page, layout, focus);
      await p.tap(UP);
      assert.equal(await p.focused(), 'first', 'focus was ' + focus);
    }
    // No candidates at all: nothing happens, and nothing breaks.
    await fixture(p.page, [{ id: 'gone', x: 100, y: 100, attrs: { disabled: '' } }], null);
    await p.tap(DOWN);
    assert.equal(await p.focused(), null);
    assert.deepEqual(p.problems, []);
    await p.context.close();
  });

  it('focuses without the platform scroll, then scrolls by the least amount', async () => {
    const p = await suite.open();
    await p.page.evaluate(() => {
      document.getElementById('app').hidden = true;
      const box = document.createElement('div');
      box.id = 'box';
      box.style.cssText = 'position:fixed;left:100px;top:100px;width:300px;height:200px;overflow:auto;';
      const inner = document.createElement('div');
      inner.style.cssText = 'position:relative;width:900px;height:1000px;';
      for (let i = 0; i < 8; i++) {
        const b = document.createElement('button');
        b.id = 'b' + i;
        b.textContent = 'b' + i;
        b.style.cssText = `position:absolute;margin:0;border:0;padding:0;left:${10 + 70 * i}px;top:${50 * i}px;width:40px;height:40px;`;
        inner.append(b);
      }
      box.append(inner);
      document.body.append(box);
      document.getElementById('b3').focus();
      box.scrollTop = 0;
    });
    // b4 sits at 200..240 down and 290..330 across inside the box, just past its 300 x 200 px
    // window: one move down brings its bottom and right edges in (40 and 30 px), where a
    // centring scroll would have gone to 120 and 160.
    await p.tap(DOWN);
    assert.equal(await p.focused(), 'b4');
    await p.frames(40); // any smooth scroll has ended
    const scrolled = await p.page.evaluate(() => {
      const box = document.getElementById('box');
      return { top: box.scrollTop, left: box.scrollLeft, page: scrollY, width: box.clientWidth, height: box.clientHeight };
    });
    // Scroll bars, where the platform draws them, narrow the box's window.
    assert.deepEqual(scrolled, { top: 240 - scrolled.height, left: 330 - scrolled.width, page: 0, width: scrolled.width, height: scrolled.height });
    assert.ok(scrolled.width < 330 && scrolled.height < 240);
    await p.context.close();
  });
});
