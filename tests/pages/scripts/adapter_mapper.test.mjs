// The adapter mapper with the Scrapyard Shutdown and Last Run adapter records.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSite, htmlPage } from './lib/site.mjs';
import { launchBrowser, openGame, waitFor, PAGE_LEAVES, stopFrames } from './lib/browser.mjs';
import { compose } from './lib/templates.mjs';

let site;
let browser;
before(async () => {
  site = await startSite();
  browser = await launchBrowser();
  const game = (global, canvas = true) =>
    htmlPage({
      body:
        (canvas ? '<canvas style="position:absolute;left:100px;top:50px;width:640px;height:360px"></canvas>' : '') +
        `<script>window.${global} = { ready: true };</script>` +
        `<iframe src="${site.tree({ host: 'ads.other.test' })}"></iframe>`,
    });
  site.page('studio.test', '/scrapyard/game.html', game('__game'));
  site.page('studio.test', '/scrapyard/plain.html', game('__game', false));
  site.page('studio.test', '/lastrun/', game('LASTRUN'));
  site.page('studio.test', '/other/scrapyard/game.html', game('__game'));
});
after(async () => {
  await browser?.close();
  await site?.close();
});

const nextFrames = (frame, n) =>
  frame.evaluate(
    (count) =>
      new Promise((resolve) => {
        let seen = 0;
        const tick = () => (++seen >= count ? resolve() : requestAnimationFrame(tick));
        requestAnimationFrame(tick);
      }),
    n
  );

const inputLog = async (game, frame = game.page.mainFrame()) =>
  (await game.events(frame))
    .filter((e) => /^(key|mouse(down|up))/.test(e.type))
    .map((e) =>
      e.type.startsWith('key')
        ? `${e.type === 'keydown' ? '+' : '-'}${e.code}:${e.key}${e.shiftKey ? ':shift' : ''}`
        : `${e.type === 'mousedown' ? '+' : '-'}mouse${e.button}:${e.buttons}`
    );

// Waits for `steps` on the top document (a list of steps, each a list of changes in any order
// unless `ordered`), then a few frames more to catch extras.
const expectInput = async (game, steps, { ordered = false } = {}) => {
  const count = steps.flat().length;
  await waitFor(async () => (await inputLog(game)).length >= count, {
    what: `${steps.flat().join(' ')}, seen ${(await inputLog(game)).join(' ')}`,
  });
  await nextFrames(game.page.mainFrame(), 4);
  const log = await inputLog(game);
  assert.equal(log.length, count, log.join(' '));
  let at = 0;
  for (const step of steps) {
    const got = log.slice(at, at + step.length);
    assert.deepEqual(ordered ? got : got.sort(), ordered ? step : [...step].sort());
    at += step.length;
  }
};

const open = (path, game = 'scrapyard', options = {}) => openGame(browser, site.url('studio.test', path), { scripts: compose(game), ...options });

test('Scrapyard Shutdown: held keys and mouse buttons, shared keys, and no events from an idle pad', async () => {
  const game = await open('/scrapyard/game.html');
  const lock = () => game.page.evaluate(() => (document.pointerLockElement ? document.pointerLockElement.nodeName : null));

  // A pad lying around: trigger resting at 0.35, stick drifting at 0.25. Nothing happens.
  await game.setPad({ buttons: { 7: { pressed: false, value: 0.35 } }, axes: [0.25, 0, 0.25, 0] });
  await nextFrames(game.page.mainFrame(), 20);
  assert.deepEqual((await game.events()).filter((e) => e.type !== 'message'), []);
  assert.equal(await lock(), null);

  const steps = [
    [{ buttons: { 0: 1 } }, ['+Enter:Enter']],
    [{ buttons: { 4: 1 } }, ['-Enter:Enter', '+ShiftLeft:Shift']],
    [{ buttons: { 4: 1, 10: 1 } }, []],
    [{ buttons: { 4: 1 } }, []],
    [{ buttons: {} }, ['-ShiftLeft:Shift']],
    [{ buttons: { 2: 1, 3: 1, 8: 1, 9: 1 } }, ['+KeyR:r', '+KeyE:e', '+Escape:Escape', '+KeyN:n']],
    [{ axes: [-0.4, 0.4] }, ['-KeyR:r', '-KeyE:e', '-Escape:Escape', '-KeyN:n', '+KeyA:a', '+KeyS:s']],
    [{ axes: [0.36, -0.36] }, ['-KeyA:a', '-KeyS:s', '+KeyW:w', '+KeyD:d']],
    [{ buttons: { 7: { pressed: false, value: 0.41 }, 6: 1 } }, ['-KeyW:w', '-KeyD:d', '+mouse0:1', '+mouse2:2']],
    [{ buttons: { 6: 1 } }, ['-mouse0:0']],
  ];
  const want = [];
  for (const [pad, changes] of steps) {
    await game.setPad(pad);
    want.push(changes);
    await expectInput(game, want);
  }
  assert.equal(await lock(), 'CANVAS');

  // Mouse buttons land in the centre of the first canvas.
  const downs = await game.events(game.page.mainFrame(), { type: 'mousedown' });
  assert.deepEqual(downs.map((e) => [e.target, e.clientX, e.clientY]), [['canvas', 420, 230], ['canvas', 420, 230]]);
  // Keys go to the document; the frame on another site never gets any.
  assert.ok((await game.events(game.page.mainFrame(), { type: 'keydown' })).every((e) => e.target === 'document'));
  assert.deepEqual(await inputLog(game, game.frame('ads.other.test')), []);

  // Focus lost: everything is let go, and the lock ends with the mapper.
  await game.page.evaluate(() => window.__vomlarTestFocus(false));
  want.push(['-mouse2:0']);
  await expectInput(game, want);
  assert.equal(await lock(), null);
  assert.deepEqual(game.errors, []);
  await game.close();
});

for (const [leave, fire] of Object.entries(PAGE_LEAVES)) {
  test(`held keys and mouse buttons are let go on ${leave} even with no animation frame to run`, async () => {
    const game = await open('/scrapyard/game.html');
    await game.setPad({ buttons: { 4: 1, 6: 1 } });
    await expectInput(game, [['+ShiftLeft:Shift', '+mouse2:2']]);
    await stopFrames(game.page);
    assert.deepEqual((await inputLog(game)).sort(), ['+ShiftLeft:Shift', '+mouse2:2']);
    await game.page.evaluate(`(${fire})()`);
    assert.deepEqual((await inputLog(game)).slice(2).sort(), ['-ShiftLeft:Shift', '-mouse2:0']);
    assert.deepEqual(game.errors, []);
    await game.close();
  });
}

test('the overlay holding the pad releases everything, which stays released until the controls are let go', async () => {
  const game = await open('/scrapyard/game.html');
  await game.setPad({ buttons: { 7: 1, 0: 1 } });
  const down = ['+Enter:Enter', '+mouse0:1'];
  const up = ['-Enter:Enter', '-mouse0:0'];
  await expectInput(game, [down]);
  await game.padHold(true);
  await expectInput(game, [down, up]);
  await game.padHold(false);
  await nextFrames(game.page.mainFrame(), 10);
  await expectInput(game, [down, up]);
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('right-stick aiming moves by whole pixels, carries the remainder and clamps a long frame to 0.05 s', async () => {
  const game = await open('/scrapyard/game.html');
  const moves = async () => (await game.events(game.page.mainFrame(), { type: 'mousemove' })).filter((e) => !e.trusted);

  // Barely past the dead zone: about 0.17 px a frame, so a 1 px move every few frames.
  await game.setPad({ axes: [0, 0, 0.25, -0.25], buttons: { 5: 1 } });
  await waitFor(async () => (await moves()).length >= 3, { what: 'slow moves' });
  const slow = await moves();
  const steps = slow.map((e) => `${e.movementX},${e.movementY}`);
  assert.ok(steps.every((s) => ['1,0', '0,-1', '1,-1'].includes(s)), steps.join(' '));
  assert.ok(slow.every((e) => e.target === 'canvas'));
  // Across turns faster than up and down (1400 against 900 px/s).
  const across = slow.reduce((n, e) => n + e.movementX, 0);
  const upDown = -slow.reduce((n, e) => n + e.movementY, 0);
  assert.ok(across >= upDown, `${across} across, ${upDown} up`);

  // Full tilt: 1400 px/s across; a frame after a one-second stall moves at most 0.05 s worth (70 px).
  await game.setPad({ axes: [0, 0, 1, 0], buttons: { 5: 1 } });
  await nextFrames(game.page.mainFrame(), 5);
  await game.clearEvents();
  await game.page.evaluate(() => {
    const until = performance.now() + 1000;
    while (performance.now() < until);
  });
  await nextFrames(game.page.mainFrame(), 3);
  const fast = await moves();
  assert.ok(fast.length >= 2, 'moves after the stall');
  const biggest = Math.max(...fast.map((e) => e.movementX));
  assert.ok(biggest <= 71 && biggest >= 60, `largest move ${biggest}`);
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('no canvas: mouse buttons dispatch nothing and moves go to the window', async () => {
  const game = await open('/scrapyard/plain.html');
  await game.setPad({ buttons: { 7: 1, 0: 1 }, axes: [0, 0, 1, 0] });
  await expectInput(game, [['+Enter:Enter']]);
  const moves = await game.events(game.page.mainFrame(), { type: 'mousemove' });
  assert.ok(moves.length > 0 && moves.every((e) => e.target === 'window'));
  assert.equal(await game.page.evaluate(() => document.pointerLockElement), null);
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('a page the record does not match, a game not ready and a ready() that throws get no input', async () => {
  const cases = [
    ['/other/scrapyard/game.html', null],
    ['/lastrun/', null],
    ['/scrapyard/game.html', 'window.__game.ready = false'],
    ['/scrapyard/game.html', "Object.defineProperty(window, '__game', { get() { throw new Error('boom'); } })"],
  ];
  for (const [path, spoil] of cases) {
    const game = await open(path);
    if (spoil) await game.page.evaluate(spoil);
    await game.setPad({ buttons: { 0: 1, 7: 1 }, axes: [1, 1, 1, 1] });
    await nextFrames(game.page.mainFrame(), 15);
    assert.deepEqual((await game.events()).filter((e) => e.type !== 'message'), [], `${path} ${spoil}`);
    assert.deepEqual(game.errors, [], `${path} ${spoil}`);
    await game.close();
  }
  // Turning not ready while held lets go of everything.
  const game = await open('/scrapyard/game.html');
  await game.setPad({ buttons: { 0: 1, 7: 1 } });
  await expectInput(game, [['+Enter:Enter', '+mouse0:1']]);
  await game.page.evaluate(() => Object.defineProperty(window, '__game', { get() { throw new Error('boom'); } }));
  await expectInput(game, [['+Enter:Enter', '+mouse0:1'], ['-Enter:Enter', '-mouse0:0']]);
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('Last Run: menus get taps, play gets Space, triggers and aiming; a failing state() keeps the mode', async () => {
  const game = await open('/lastrun/', 'lastrun');
  const setMode = (mode, modal = null) =>
    game.page.evaluate(([m, d]) => {
      window.LASTRUN.state = () => ({ mode: m, modal: d });
    }, [mode, modal]);
  const settle = () => game.page.evaluate(() => new Promise((r) => setTimeout(r, 450)));
  const tap = (code, shift) => [`+${code}:${code === 'Space' ? ' ' : code}${shift ? ':shift' : ''}`, `-${code}:${code === 'Space' ? ' ' : code}${shift ? ':shift' : ''}`];
  await setMode('menu');

  const want = [];
  const steps = [
    // In a menu the triggers press nothing and the stick does not aim.
    [{ buttons: { 7: 1, 6: 1 }, axes: [0, 0, 1, 1] }, []],
    [{ buttons: { 7: 1, 0: 1 } }, tap('Enter')],
    [{ buttons: { 7: 1 } }, []],
    [{ buttons: { 14: 1 } }, tap('Tab', true)],
    [{ buttons: { 12: 1 } }, tap('Tab', true)],
    [{ buttons: { 13: 1 } }, tap('Tab')],
    [{ buttons: { 1: 1 } }, tap('Escape')],
    [{ buttons: { 9: 1 } }, tap('Escape')],
    [{ buttons: { 2: 1 } }, ['+KeyR:r']],
    [{}, ['-KeyR:r']],
  ];
  for (const [pad, changes] of steps) {
    await game.setPad(pad);
    want.push(changes);
    await expectInput(game, want, { ordered: true });
  }
  assert.deepEqual(await game.events(game.page.mainFrame(), { type: 'mousemove' }), []);
  // The menu's Shift+Tab is the game's, not the overlay key.
  assert.deepEqual(game.commands('toggle_overlay'), []);

  await setMode('playing');
  await settle();
  for (const [pad, changes] of [
    [{ buttons: { 0: 1 } }, tap('Space')],
    [{ buttons: { 7: 1 } }, ['+mouse0:1']],
    [{ buttons: { 7: 1, 6: 1, 9: 1 } }, [...tap('Escape'), '+mouse2:2']],
  ]) {
    await game.setPad(pad);
    want.push(changes);
    await expectInput(game, want, { ordered: true });
  }
  // A modal over play turns the pad back to menus and lets go of the mouse.
  await setMode('playing', { name: 'pause' });
  want.push(['-mouse0:0', '-mouse2:0']);
  await expectInput(game, want, { ordered: true });

  // state() failing keeps the last mode it gave.
  await game.setPad({});
  await nextFrames(game.page.mainFrame(), 3);
  await setMode('playing');
  await settle();
  await game.page.evaluate(() => {
    window.LASTRUN.state = () => {
      throw new Error('not now');
    };
  });
  await settle();
  await game.setPad({ buttons: { 7: 1 }, axes: [0, 0, 1, 0] });
  want.push(['+mouse0:1']);
  await expectInput(game, want, { ordered: true });
  await waitFor(async () => (await game.events(game.page.mainFrame(), { type: 'mousemove' })).length > 0, { what: 'aiming' });
  assert.deepEqual(game.errors, []);
  await game.close();
});
