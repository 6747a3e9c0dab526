// The button-map mapper with the Mars Roadster Rush buttons map: the top document reads the pad,
// nested frames follow through "vomlar:key".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSite } from './lib/site.mjs';
import { launchBrowser, openGame, waitFor, hostOf, PAGE_LEAVES, stopFrames } from './lib/browser.mjs';
import { compose } from './lib/templates.mjs';

let site;
let browser;
before(async () => {
  site = await startSite();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await site?.close();
});

// The Sandbox studio page with a same-site frame and a cross-site frame inside it.
const marsTree = () =>
  site.tree({ host: 'studio.sandbox.test', frames: [{ host: 'a.studio.sandbox.test', frames: [{ host: 'cdn.other.test' }] }] });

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

const keyLog = async (game, frame) =>
  (await game.events(frame)).filter((e) => e.type === 'keydown' || e.type === 'keyup').map((e) => `${e.type === 'keydown' ? '+' : '-'}${e.code}:${e.key}`);

// Waits until every document of the window has seen `steps` (a list of steps, each a list of
// key changes in any order), and checks that nothing else came.
const expectKeys = async (game, ...steps) => {
  const count = steps.flat().length;
  for (const frame of game.page.frames()) {
    await waitFor(async () => (await keyLog(game, frame)).length >= count, { what: `${steps.flat().join(' ')} in ${hostOf(frame)}` });
  }
  await nextFrames(game.page.mainFrame(), 5);
  for (const frame of game.page.frames()) {
    const log = await keyLog(game, frame);
    assert.equal(log.length, count, `${hostOf(frame)}: ${log.join(' ')}`);
    let at = 0;
    for (const step of steps) {
      assert.deepEqual(log.slice(at, at + step.length).sort(), [...step].sort(), hostOf(frame));
      at += step.length;
    }
  }
};

test('controls become held keys in every document, one keydown and one keyup each', async () => {
  const game = await openGame(browser, marsTree(), { scripts: compose('mars') });
  const steps = [
    [{ buttons: { 7: 1 } }, ['+KeyW:w']],
    [{ buttons: { 7: 1, 12: 1 } }, []],
    [{ buttons: { 12: 1 } }, []],
    [{}, ['-KeyW:w']],
    [{ axes: [-0.5] }, ['+KeyA:a']],
    [{ axes: [-0.35] }, ['-KeyA:a']],
    [{ axes: [0.36], buttons: { 14: 1 } }, ['+KeyA:a', '+KeyD:d']],
    [{ buttons: { 0: 1, 6: { pressed: false, value: 0.31 } } }, ['-KeyA:a', '-KeyD:d', '+KeyS:s', '+Space: ']],
    [{ buttons: { 1: 1, 6: { pressed: false, value: 0.3 }, 2: 1, 3: 1, 8: 1 } }, ['-Space: ', '+KeyR:r', '+KeyH:h', '+KeyM:m']],
    [{ connected: false, buttons: { 1: 1 } }, ['-KeyS:s', '-KeyR:r', '-KeyH:h', '-KeyM:m']],
  ];
  const seen = [];
  for (const [pad, keys] of steps) {
    await game.setPad(pad);
    seen.push(keys);
    await expectKeys(game, ...seen);
  }
  // Keys land on the focused element, else the body, and bubble and can be cancelled.
  const inner = game.frame('cdn.other.test');
  const downs = await game.events(inner, { type: 'keydown' });
  assert.ok(downs.every((e) => e.target === 'body' && e.bubbles), 'keys go to the body');
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('losing focus or the overlay taking the pad lets every key go', async () => {
  const game = await openGame(browser, marsTree(), { scripts: compose('mars') });
  await game.setPad({ buttons: { 7: 1, 0: 1 } });
  const down = ['+KeyW:w', '+Space: '];
  const up = ['-KeyW:w', '-Space: '];
  await expectKeys(game, down);

  await game.page.evaluate(() => window.__vomlarTestFocus(false));
  await expectKeys(game, down, up);
  await game.page.evaluate(() => window.__vomlarTestFocus(true));
  await expectKeys(game, down, up, down);

  await game.clearEvents();
  await game.padHold(true);
  await expectKeys(game, up);
  // The overlay lets go while the buttons are still down: nothing until they are released.
  await game.padHold(false);
  await nextFrames(game.page.mainFrame(), 10);
  await expectKeys(game, up);
  await game.setPad({});
  await nextFrames(game.page.mainFrame(), 3);
  await game.setPad({ buttons: { 13: 1 } });
  await expectKeys(game, up, ['+KeyS:s']);
  assert.deepEqual(game.errors, []);
  await game.close();
});

for (const [leave, fire] of Object.entries(PAGE_LEAVES)) {
  test(`a held key is let go on ${leave} even with no animation frame to run`, async () => {
    const game = await openGame(browser, marsTree(), { scripts: compose('mars') });
    await game.setPad({ buttons: { 7: 1 } });
    await expectKeys(game, ['+KeyW:w']);
    await stopFrames(game.page);
    // The pad is still held and frames no longer run: nothing changes by itself.
    for (const frame of game.page.frames()) assert.deepEqual(await keyLog(game, frame), ['+KeyW:w'], hostOf(frame));
    await game.page.evaluate(`(${fire})()`);
    for (const frame of game.page.frames()) {
      await waitFor(async () => (await keyLog(game, frame)).length === 2, { what: `the key let go in ${hostOf(frame)}` });
      assert.deepEqual(await keyLog(game, frame), ['+KeyW:w', '-KeyW:w'], hostOf(frame));
    }
    assert.deepEqual(game.errors, []);
    await game.close();
  });
}

test('frames take keys only from their parent', async () => {
  const game = await openGame(browser, marsTree(), { scripts: compose('mars') });
  const inner = game.frame('cdn.other.test');
  await game.page.evaluate(() => {
    window.frames[0].frames[0].postMessage({ type: 'vomlar:key', code: 'KeyZ', on: true }, '*');
    window.postMessage({ type: 'vomlar:key', code: 'KeyZ', on: true }, '*');
    window.frames[0].postMessage({ type: 'vomlar:key', code: 5, on: true }, '*');
  });
  await game.setPad({ buttons: { 15: 1 } });
  await expectKeys(game, ['+KeyD:d']);
  assert.deepEqual(await keyLog(game, inner), ['+KeyD:d']);
  assert.deepEqual(game.errors, []);
  await game.close();
});
