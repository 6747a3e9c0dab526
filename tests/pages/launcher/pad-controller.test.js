'use strict';
// Controller navigation: reading the pad each frame (repeat timing, the stick, "padnav", no idle writes).
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { padSuite, LB, UP, DOWN, LEFT, RIGHT, FRAME_MS, fixture } = require('./pad-harness');

const suite = padSuite();

describe('the controller', () => {
  it('moves once, again after 380 ms, then every 110 ms while held', async () => {
    const p = await suite.open();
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
    const p = await suite.open();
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
    const p = await suite.open();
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
    const p = await suite.open();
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
    const p = await suite.open();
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
