'use strict';
// Controller navigation and the on-screen keyboard, driven through a scripted navigator.getGamepads
// on a paused clock: every animation frame is one step of the test's own clock (16 ms).
const { describe, it, before, after } = require('node:test');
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

async function openPad({ mode = 'desktop', answers = {}, viewport } = {}) {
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

describe('moving the focus', () => {
  it('goes to the candidate with the lowest score, ties to the earlier one, and stays when nothing is ahead', async () => {
    const p = await openPad();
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
    const p = await openPad();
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
    const p = await openPad();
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
    const p = await openPad();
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

describe('the controller', () => {
  it('moves once, again after 380 ms, then every 110 ms while held', async () => {
    const p = await openPad();
    const column = Array.from({ length: 14 }, (_, i) => ({ id: 'r' + i, x: 300, y: 20 + 50 * i }));
    await fixture(p.page, column, 'r0');
    await p.page.evaluate(() => {
      window.__moves = [];
      document.addEventListener('focusin', (e) => window.__moves.push({ id: e.target.id, at: performance.now() }));
    });
    await p.frames();
    await p.pad(p.buttons(DOWN));
    await p.frames(60); // 960 ms
    await p.pad({});
    await p.frames();
    const moves = await p.page.evaluate(() => window.__moves);
    const gaps = moves.slice(1).map((m, i) => m.at - moves[i].at);
    // Frames come every 16 ms, so each move lands on the first frame at or after its time.
    assert.ok(gaps[0] >= 380 && gaps[0] < 380 + FRAME_MS, 'first repeat after ' + gaps[0] + ' ms');
    for (const gap of gaps.slice(1)) assert.ok(gap >= 110 && gap < 110 + FRAME_MS, 'next repeats ' + gaps.join(', '));
    // 0, then ~384, ~496, ~608, ~720, ~832, ~944 within the 960 ms held.
    assert.deepEqual(moves.map((m) => m.id), ['r1', 'r2', 'r3', 'r4', 'r5', 'r6', 'r7']);

    // Changing direction moves at once and starts the 380 ms wait again.
    await p.page.evaluate(() => (window.__moves = []));
    await p.pad(p.buttons(UP));
    await p.frames(20); // 320 ms: no repeat yet
    assert.deepEqual((await p.page.evaluate(() => window.__moves)).map((m) => m.id), ['r6']);
    await p.pad(p.buttons(DOWN));
    await p.frames();
    assert.equal(await p.focused(), 'r7');
    await p.context.close();
  });

  it('repeats on time to the millisecond, whatever the frame rate', async () => {
    const p = await openPad();
    const column = Array.from({ length: 8 }, (_, i) => ({ id: 'r' + i, x: 300, y: 20 + 50 * i }));
    await fixture(p.page, column, 'r0');
    await p.frames();
    // A frame can be made to fall at any time from the next 16 ms step on: the clock jumps there
    // and the frame waiting for that step runs at the jump's end.
    const now = () => p.page.evaluate(() => performance.now());
    const frameAt = async (t) => p.page.clock.fastForward(t - (await now()));
    const start = (await now()) + 16 - ((await now()) % 16) + 4; // on a step + 4 ms
    await p.pad(p.buttons(DOWN));
    // [ms after the press, focus after a frame then]; repeats due at 380, 381 + 110, 492 + 110.
    const steps = [[0, 'r1'], [379, 'r1'], [381, 'r2'], [490, 'r2'], [492, 'r3'], [601, 'r3'], [604, 'r4']];
    const seen = [];
    for (const [at, expected] of steps) {
      await frameAt(start + at);
      assert.equal(await now(), start + at, 'a frame at ' + at + ' ms');
      seen.push([at, await p.focused()]);
    }
    assert.deepEqual(seen, steps);
    await p.context.close();
  });

  it('reads the stick beyond 0.6 from the centre, and up comes first', async () => {
    const p = await openPad();
    const layout = [
      { id: 'mid', x: 400, y: 400 },
      { id: 'up', x: 400, y: 300 },
      { id: 'down', x: 400, y: 500 },
      { id: 'left', x: 300, y: 400 },
      { id: 'right', x: 500, y: 400 },
    ];
    // [stick axes or pad, expected focus]
    const cases = [
      [{ axes: [-0.9, -0.9] }, 'up'],
      [{ axes: [0.9, 0.9] }, 'down'],
      [{ axes: [-0.61, 0.3] }, 'left'],
      [{ axes: [0.61, -0.5] }, 'right'],
      [{ axes: [0, -0.6] }, 'mid'],
      [{ axes: [0.6, 0.6] }, 'mid'],
      [{ axes: [0, -0.61] }, 'up'],
      [{ axes: [0, 0.61] }, 'down'],
      // The D-pad and the stick together: up, down, left, right in that order.
      [{ axes: [0.9, 0], buttons: { [DOWN]: 1 } }, 'down'],
      [{ axes: [0, 0.9], buttons: { [LEFT]: 1 } }, 'down'],
      [{ buttons: { [LEFT]: 1, [UP]: 1 } }, 'up'],
      [{ buttons: { [RIGHT]: 1, [LEFT]: 1 } }, 'left'],
    ];
    for (const [state, expected] of cases) {
      await fixture(p.page, layout, 'mid');
      await p.pad(state);
      await p.frames();
      await p.pad({});
      await p.frames();
      assert.equal(await p.focused(), expected, JSON.stringify(state));
    }
    await p.context.close();
  });

  it('sets "padnav" on every controller action, and the mouse moving takes it off', async () => {
    const p = await openPad();
    await fixture(p.page, [{ id: 'one', x: 100, y: 100 }, { id: 'two', x: 100, y: 200 }], 'one');
    assert.equal(await p.padnav(), false);
    await p.tap(DOWN);
    assert.equal(await p.padnav(), true);
    await p.page.evaluate(() => window.addEventListener('mousemove', (e) => (window.__mouseAt = [e.screenX, e.screenY])));
    await p.page.mouse.move(600, 400);
    await p.page.mouse.move(620, 410);
    assert.equal(await p.padnav(), false);
    // A button alone sets it too, even one that does nothing here.
    await p.tap(LB);
    assert.equal(await p.padnav(), true);
    // A mouse event at the spot where the pointer rests (a page scrolling under it) is no movement.
    await p.page.evaluate(() => {
      const [screenX, screenY] = window.__mouseAt;
      window.dispatchEvent(new MouseEvent('mousemove', { screenX, screenY, clientX: 620, clientY: 410 }));
    });
    assert.equal(await p.padnav(), true);
    const outline = await p.page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return [s.outlineStyle, s.outlineWidth, s.outlineOffset];
    });
    assert.deepEqual(outline, ['solid', '3px', '2px']);
    await p.context.close();
  });

  it('writes nothing to the page while the pad is idle or a held direction waits for its repeat', async () => {
    const p = await openPad();
    await p.tap(DOWN); // padnav set, focus somewhere
    await p.page.evaluate(() => {
      window.__writes = 0;
      new MutationObserver((list) => (window.__writes += list.length)).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await p.frames(30);
    await p.pad({ axes: [0.3, -0.59] });
    await p.frames(30);
    // Holding a direction moves the focus (no write) and waits out its repeat.
    await p.pad(p.buttons(RIGHT));
    await p.frames(30);
    assert.equal(await p.focused(), 'nav-social');
    assert.equal(await p.page.evaluate(() => window.__writes), 0);
    await p.context.close();
  });
});

describe('the buttons in the main window', () => {
  it('A with nothing focused focuses the first candidate and presses nothing', async () => {
    const p = await openPad();
    await p.page.evaluate(() => document.activeElement && document.activeElement.blur());
    await p.tap(A);
    assert.equal(await p.focused(), 'nav-library');
    assert.deepEqual((await p.state()).clicks, []);
    // The second A presses it.
    await p.tap(A);
    assert.deepEqual((await p.state()).clicks, ['nav-library']);
    await p.context.close();
  });

  it('a button held down counts once; another press needs a release first', async () => {
    const p = await openPad();
    await p.page.focus('#nav-social');
    await p.pad(p.buttons(A));
    await p.frames(40);
    assert.deepEqual((await p.state()).clicks, ['nav-social']);
    await p.pad({});
    await p.frames();
    await p.pad(p.buttons(A));
    await p.frames();
    assert.deepEqual((await p.state()).clicks, ['nav-social', 'nav-social']);
    await p.context.close();
  });

  it('RB and LB step through the six sections and wrap at both ends', async () => {
    const p = await openPad();
    const seen = [];
    for (let i = 0; i < 6; i++) {
      await p.tap(RB);
      seen.push([(await p.state()).view, await p.focused()]);
    }
    assert.deepEqual(seen, [
      ['friends', 'nav-friends'],
      ['social', 'nav-social'],
      ['profile', 'nav-profile'],
      ['wallet', 'nav-wallet'],
      ['settings', 'nav-settings'],
      ['library', 'nav-library'],
    ]);
    await p.tap(LB);
    assert.equal((await p.state()).view, 'settings');
    await p.tap(RB);
    assert.equal((await p.state()).view, 'library');
    await p.context.close();
  });

  it('B steps back to the Library and no further', async () => {
    const p = await openPad();
    await p.page.click('#nav-wallet');
    await p.tap(B);
    assert.equal((await p.state()).view, 'library');
    await p.tap(B);
    assert.equal((await p.state()).view, 'library');
    assert.deepEqual(await p.calls('toggle_overlay'), []);
    await p.context.close();
  });

  it('B closes the name picker before anything else it would do', async () => {
    const p = await openPad();
    await p.page.evaluate((address) => setWallet(address, 'tok'), ALICE);
    await p.page.click('#nav-profile');
    if (await p.page.evaluate(() => typeof window.namePickerOpen === 'function')) {
      // The profile's own picker: opened with A, its first option focused.
      for (let i = 0; i < 40 && !(await p.page.evaluate(() => document.querySelector('.namepick'))); i++) {
        await p.frames();
        await new Promise((r) => setTimeout(r, 50));
      }
      await p.page.focus('.namepick');
      await p.tap(A);
      assert.equal(await p.page.evaluate(() => window.namePickerOpen()), true);
      assert.equal(await p.page.evaluate(() => document.activeElement.getAttribute('role')), 'option');
    } else {
      // Before the profile view lands: a stand-in with the interface it names.
      await p.page.evaluate(() => {
        let open = true;
        window.namePickerOpen = () => open;
        window.closeNamePicker = () => {
          open = false;
        };
      });
    }
    await p.tap(B);
    assert.deepEqual([(await p.state()).view, await p.page.evaluate(() => window.namePickerOpen())], ['profile', false]);
    await p.tap(B);
    assert.equal((await p.state()).view, 'library');
    await p.context.close();
  });

  it('ignores the controller while the window lacks the input focus', async () => {
    const p = await openPad();
    await fixture(p.page, [{ id: 'one', x: 100, y: 100 }, { id: 'two', x: 100, y: 200 }, { id: 'three', x: 100, y: 300 }], 'one');
    await p.page.evaluate(() => window.__windowFocus(false));
    await p.pad(p.buttons(DOWN, A));
    await p.frames(40);
    assert.equal(await p.focused(), 'one');
    assert.equal(await p.padnav(), false);
    assert.deepEqual((await p.state()).clicks, []);
    // Back in front with the same buttons still down: the direction moves at once, and A counts
    // as a press, for the last frame that acted saw it up.
    await p.page.evaluate(() => window.__windowFocus(true));
    await p.frames();
    assert.equal(await p.focused(), 'two');
    assert.deepEqual((await p.state()).clicks, ['two']);
    await p.frames(10);
    assert.deepEqual((await p.state()).clicks, ['two']);
    // Out of focus and back with down still held: the held direction was forgotten, so it
    // moves again at once rather than waiting for its repeat.
    await p.page.evaluate(() => window.__windowFocus(false));
    await p.frames(2);
    await p.page.evaluate(() => window.__windowFocus(true));
    await p.frames();
    assert.equal(await p.focused(), 'three');
    await p.context.close();
  });
});

describe('the confirm box', () => {
  it('keeps the focus on Cancel and the yes button, ignores LB and RB, and B answers Cancel', async () => {
    const p = await openPad();
    await p.page.evaluate(() => {
      window.__answer = 'none';
      confirmBox('Exit GRAVEPIT?', 'Really?', 'Exit GRAVEPIT').then((a) => (window.__answer = a));
    });
    assert.equal(await p.focused(), 'confirm-no');
    const path = [];
    for (const dir of [RIGHT, RIGHT, UP, DOWN, LEFT, LEFT, UP, DOWN]) {
      await p.tap(dir);
      path.push(await p.focused());
    }
    assert.deepEqual(path, ['confirm-yes', 'confirm-yes', 'confirm-yes', 'confirm-yes', 'confirm-no', 'confirm-no', 'confirm-no', 'confirm-no']);
    await p.tap(RB);
    await p.tap(LB);
    let s = await p.state();
    assert.deepEqual([s.view, s.confirm], ['library', true]);
    await p.tap(B);
    s = await p.state();
    assert.deepEqual([s.confirm, await p.page.evaluate(() => window.__answer), s.view], [false, false, 'library']);
    await p.context.close();
  });

  it('sits above the on-screen keyboard, and B answers it before closing the keyboard', async () => {
    const p = await openPad();
    await fixture(p.page, [{ id: 'name', tag: 'input', x: 200, y: 200, w: 200, h: 30 }], 'name');
    await p.tap(A);
    assert.equal((await p.state()).osk, true);
    await p.page.evaluate(() => {
      window.__answer = 'none';
      confirmBox('Switch?', 'Really?', 'Switch').then((a) => (window.__answer = a));
    });
    const top = await p.page.evaluate(() => {
      const key = document.querySelector('#osk .osk-key').getBoundingClientRect();
      return document.elementFromPoint(key.left + key.width / 2, key.top + key.height / 2).closest('#confirm') !== null;
    });
    assert.equal(top, true, 'the scrim covers the keyboard');
    await p.tap(B);
    let s = await p.state();
    assert.deepEqual([s.confirm, s.osk, await p.page.evaluate(() => window.__answer)], [false, true, false]);
    await p.tap(B);
    s = await p.state();
    assert.deepEqual([s.osk, await p.focused()], [false, 'name']);
    await p.context.close();
  });
});

// Signs in through the kept session and opens the Friends view with its forms on screen.
async function friendsView(p) {
  await p.page.evaluate((address) => setWallet(address, 'tok'), ALICE);
  await p.page.evaluate(() => show('friends'));
  // The friends script shows the signed-in side once the service has answered.
  for (let i = 0; i < 40 && (await p.page.evaluate(() => document.getElementById('f-on').hidden)); i++) {
    await p.frames();
    await new Promise((r) => setTimeout(r, 50));
  }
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
    for (let i = 0; i < 40 && (await p.focused()) !== 'chat-in'; i++) {
      await p.frames();
      await new Promise((r) => setTimeout(r, 50));
    }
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

describe('the on-screen keyboard', () => {
  it('opens on A in the add-friend box, types, and the 41st key adds nothing', async () => {
    const p = await openPad();
    await friendsView(p);
    await p.page.focus('#f-add');
    await p.tap(A);
    assert.equal(await p.page.evaluate(() => window.oskOpen()), true);
    assert.equal(await p.focused(), '1');
    assert.deepEqual(await oskLayout(p.page), {
      preview: '',
      rows: ['1 2 3 4 5 6 7 8 9 0', 'q w e r t y u i o p', "a s d f g h j k l '", 'z x c v b n m , . ?', 'Shift Space ⌫ Done'],
    });
    for (let i = 0; i < 41; i++) await p.tap(A);
    const full = await p.page.evaluate(() => [document.getElementById('f-add').value, document.querySelector('#osk .osk-preview').textContent]);
    assert.deepEqual(full, ['1'.repeat(40), '1'.repeat(40)]);
    // Space on a full box adds nothing either; ⌫ takes one off.
    await p.page.evaluate(() => {
      const keys = [...document.querySelectorAll('#osk button')];
      keys.find((k) => k.textContent === 'Space').click();
      keys.find((k) => k.textContent === '⌫').click();
    });
    assert.equal(await p.page.evaluate(() => document.getElementById('f-add').value), '1'.repeat(39));
    // B closes only the keyboard; a second B shows the Library.
    await p.tap(B);
    let s = await p.state();
    assert.deepEqual([s.osk, s.view, await p.focused()], [false, 'friends', 'f-add']);
    await p.tap(B);
    s = await p.state();
    assert.deepEqual([s.osk, s.view], [false, 'library']);
    await p.context.close();
  });

  it('adds a friend typed with the controller alone, through the add form', async (t) => {
    const p = await openPad();
    await friendsView(p);
    if (!(await friendsLoaded(p))) {
      await p.context.close();
      return t.skip('the friends view is not in this page yet');
    }
    await p.page.focus('#f-add');
    await p.tap(A);
    // 1 -> a -> k, type; up to i, type; down to ",", left to m, type; down to the last row, right to Done.
    const path = [DOWN, DOWN, ...Array(7).fill(RIGHT), A, UP, A, DOWN, DOWN, LEFT, A, DOWN, RIGHT];
    const keys = [];
    for (const button of path) {
      await p.tap(button);
      keys.push(await p.focused());
    }
    assert.deepEqual(keys, ['q', 'a', 's', 'd', 'f', 'g', 'h', 'j', 'k', 'k', 'i', 'i', 'k', ',', 'm', 'm', '⌫', 'Done']);
    assert.equal(await p.page.evaluate(() => document.querySelector('#osk .osk-preview').textContent), 'kim');
    await p.tap(A);
    await p.frames(5);
    const sent = p.requests.filter((r) => r.method === 'POST' && r.path === '/friends' && r.body.action === 'request').map((r) => r.body);
    assert.deepEqual(sent, [{ action: 'request', target: 'kim' }]);
    const after = await p.page.evaluate(() => [window.oskOpen(), document.activeElement.id, document.getElementById('f-add').value, document.getElementById('f-msg').textContent]);
    assert.deepEqual(after, [false, 'f-add', '', 'Request sent to kim.']);
    await p.context.close();
  });

  it('sends a chat message typed with the controller, with "Send"', async (t) => {
    const p = await openPad();
    await friendsView(p);
    if (!(await friendsLoaded(p))) {
      await p.context.close();
      return t.skip('the friends view is not in this page yet');
    }
    await chatBox(p);
    await p.tap(A);
    // 1 -> q -> a -> s ... h, type; up to y, right to u, up... : "hi" is h (row 2) then i (row 1).
    const path = [DOWN, DOWN, RIGHT, RIGHT, RIGHT, RIGHT, RIGHT, A, UP, RIGHT, RIGHT, A];
    for (const button of path) await p.tap(button);
    assert.equal(await p.page.evaluate(() => document.getElementById('chat-in').value), 'hi');
    await p.page.evaluate(() => [...document.querySelectorAll('#osk button')].find((k) => k.textContent === 'Send').focus());
    await p.tap(A);
    for (let i = 0; i < 20 && !p.requests.some((r) => r.method === 'POST' && r.path === '/dm'); i++) {
      await p.frames();
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.deepEqual(p.requests.filter((r) => r.method === 'POST' && r.path === '/dm').map((r) => r.body), [{ to: BOB, text: 'hi' }]);
    assert.equal(await p.page.evaluate(() => window.oskOpen()), false);
    await p.context.close();
  });

  it('keeps the focus inside, shifts letters only, and Done submits the form', async () => {
    const p = await openPad();
    await friendsView(p);
    await p.page.focus('#f-add');
    await p.tap(A);
    // LB and RB do nothing while it is open.
    await p.tap(RB);
    assert.equal((await p.state()).view, 'friends');
    // Walk to "q" and type it, then to Shift.
    const walk = [];
    for (const dir of [DOWN, DOWN, DOWN, DOWN, DOWN, DOWN]) {
      await p.tap(dir);
      walk.push(await p.focused());
    }
    assert.deepEqual(walk.slice(0, 3), ['q', 'a', 'z']);
    assert.ok(['Shift', 'Space'].includes(walk[3]), 'down from the last letter row reaches the last row: ' + walk);
    assert.deepEqual(walk.slice(4), [walk[3], walk[3]], 'the focus stops at the last row');
    await p.page.evaluate(() => [...document.querySelectorAll('#osk button')].find((k) => k.textContent === 'Shift').focus());
    await p.tap(A);
    assert.equal(await p.focused(), 'Shift', 'focus back on the key in the same position');
    const shifted = await oskLayout(p.page);
    assert.deepEqual(shifted.rows.slice(0, 4), ['1 2 3 4 5 6 7 8 9 0', 'Q W E R T Y U I O P', "A S D F G H J K L '", 'Z X C V B N M , . ?']);
    assert.equal(await p.page.evaluate(() => document.querySelector('#osk .osk-shift').getAttribute('aria-pressed')), 'true');
    // Up from Shift lands in the letter rows; shift stays on for every key until pressed again.
    await p.tap(UP);
    const letter = await p.focused();
    await p.tap(A);
    await p.tap(A);
    assert.match(letter, /^[A-Z,.?]$/);
    assert.equal(await p.page.evaluate(() => document.getElementById('f-add').value), letter + letter);
    await p.page.evaluate(() => [...document.querySelectorAll('#osk button')].find((k) => k.textContent === 'Done').focus());
    await p.tap(A);
    const s = await p.state();
    assert.deepEqual([s.osk, await p.focused(), await p.page.evaluate(() => window.__submits)], [false, 'f-add', ['f-add-form']]);
    assert.equal(await p.page.evaluate(() => document.getElementById('osk').hidden), true);
    await p.context.close();
  });

  it('reads "Send" for the chat box, and Escape closes it with its default suppressed', async () => {
    const p = await openPad();
    await friendsView(p);
    await chatBox(p);
    await p.tap(A);
    assert.equal((await oskLayout(p.page)).rows[4], 'Shift Space ⌫ Send');
    const escape = () =>
      p.page.evaluate(() => !document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    assert.equal(await escape(), true, 'default suppressed');
    assert.deepEqual([(await p.state()).osk, await p.focused()], [false, 'chat-in']);
    // With the keyboard shut, Escape is the page's again.
    assert.equal(await escape(), false);
    // A real key press closes it too.
    await p.tap(A);
    assert.equal((await p.state()).osk, true);
    await p.page.keyboard.press('Escape');
    assert.deepEqual([(await p.state()).osk, await p.focused()], [false, 'chat-in']);
    await p.context.close();
  });

  it('looks as drawn: bottom centre, 24 px up, keys of 40 px and wide keys of 120 px in 15 px mono', async () => {
    const p = await openPad();
    await friendsView(p);
    await p.page.focus('#f-add');
    await p.tap(A);
    const look = await p.page.evaluate(() => {
      const osk = document.getElementById('osk').getBoundingClientRect();
      const keys = [...document.querySelectorAll('#osk .osk-key')].map((k) => ({ text: k.textContent, box: k.getBoundingClientRect(), font: getComputedStyle(k) }));
      return {
        bottomGap: innerHeight - osk.bottom,
        centreOff: Math.abs(osk.left + osk.width / 2 - innerWidth / 2),
        smallest: Math.min(...keys.map((k) => Math.min(k.box.width, k.box.height))),
        wide: keys.filter((k) => k.text === 'Space' || k.text === 'Done').map((k) => k.box.width >= 120),
        fonts: [...new Set(keys.map((k) => k.font.fontSize + ' ' + /Mono|monospace/.test(k.font.fontFamily)))],
      };
    });
    assert.deepEqual(look, { bottomGap: 24, centreOff: look.centreOff < 1 ? look.centreOff : 'off centre', smallest: look.smallest >= 40 ? look.smallest : 'too small', wide: [true, true], fonts: ['15px true'] });
    await p.page.screenshot({ path: process.env.VOMLAR_SHOTS ? process.env.VOMLAR_SHOTS + '/osk-main.png' : '/tmp/pad-osk-main.png' });
    await p.context.close();
  });
});

describe('in the overlay', () => {
  it('does nothing while hidden; the first frame after it appears judges against the last frame that acted', async () => {
    const p = await openPad({ mode: 'overlay' });
    await p.page.evaluate(() => document.activeElement && document.activeElement.blur());
    await p.pad(p.buttons(A, DOWN));
    await p.frames(30);
    assert.equal(await p.focused(), null);
    assert.equal(await p.padnav(), false);
    // Shown with A and down held: down moves (to the first candidate) and A, up when the page
    // last acted (never), presses it: "Return to game".
    await p.emit('vomlar://overlay-shown', 'gravepit');
    await p.frames();
    assert.equal(await p.focused(), 'ov-close');
    assert.deepEqual((await p.state()).clicks, ['ov-close']);
    assert.equal((await p.state()).overlayVisible, false);
    assert.equal((await p.calls('toggle_overlay')).length, 1);
    // Shown again, a while later, with A still held since then: no new press.
    await p.frames(10);
    await p.emit('vomlar://overlay-shown', 'gravepit');
    await p.frames(5);
    assert.deepEqual((await p.state()).clicks, ['ov-close']);
    assert.equal((await p.calls('toggle_overlay')).length, 1);
    assert.equal((await p.state()).overlayVisible, true);
    await p.context.close();
  });

  it('B closes only the keyboard, then hides the overlay; RB goes round the sections', async () => {
    const p = await openPad({ mode: 'overlay', answers: { session: { value: { address: ALICE, token: 'tok' } } } });
    await p.emit('vomlar://overlay-shown', 'mars');
    await p.frames(3);
    assert.equal((await p.state()).view, 'friends');
    await p.page.evaluate(() => {
      if (document.getElementById('f-on').hidden) {
        document.getElementById('f-on').hidden = false;
        document.getElementById('f-off').hidden = true;
      }
    });
    const sections = [];
    for (let i = 0; i < 6; i++) {
      await p.tap(RB);
      sections.push((await p.state()).view);
    }
    assert.deepEqual(sections, ['social', 'profile', 'wallet', 'settings', 'library', 'friends']);
    await p.page.focus('#f-add');
    await p.tap(A);
    assert.equal((await p.state()).osk, true);
    await p.page.screenshot({ path: process.env.VOMLAR_SHOTS ? process.env.VOMLAR_SHOTS + '/osk-overlay.png' : '/tmp/pad-osk-overlay.png' });
    await p.tap(B);
    let s = await p.state();
    assert.deepEqual([s.osk, s.overlayVisible, await p.focused()], [false, true, 'f-add']);
    assert.deepEqual(await p.calls('toggle_overlay'), []);
    await p.tap(B);
    s = await p.state();
    assert.deepEqual([s.overlayVisible, (await p.calls('toggle_overlay')).length, s.view], [false, 1, 'friends']);
    // Hidden: nothing moves.
    await p.tap(RB);
    assert.equal((await p.state()).view, 'friends');
    await p.context.close();
  });

  it('Escape with the keyboard open closes the keyboard and leaves the overlay up', async () => {
    const p = await openPad({ mode: 'overlay' });
    await p.emit('vomlar://overlay-shown', 'mars');
    await fixture(p.page, [{ id: 'name', tag: 'input', x: 200, y: 200, w: 200, h: 30 }], 'name');
    await p.tap(A);
    await p.page.keyboard.press('Escape');
    const s = await p.state();
    assert.deepEqual([s.osk, s.overlayVisible, (await p.calls('toggle_overlay')).length], [false, true, 0]);
    await p.page.keyboard.press('Escape');
    assert.equal((await p.state()).overlayVisible, false);
    await p.context.close();
  });
});

describe('in web mode', () => {
  it('drives the page the same way', async () => {
    const p = await openPad({ mode: 'web' });
    await p.tap(RB);
    await p.tap(RB);
    assert.deepEqual([(await p.state()).view, await p.focused()], ['social', 'nav-social']);
    await p.tap(B);
    assert.equal((await p.state()).view, 'library');
    assert.deepEqual(p.problems, []);
    await p.context.close();
  });
});
