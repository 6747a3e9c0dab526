// Both controller mappers with a pad object the browser updates in place (one object for the
// pad's whole life, its timestamp moved on each change), as WebKit and Chromium hand them out:
// every change is mapped once, and a frame where nothing changed dispatches nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSite, htmlPage } from './lib/site.mjs';
import { launchBrowser, openGame, waitFor } from './lib/browser.mjs';
import { compose } from './lib/templates.mjs';

let site;
let browser;
before(async () => {
  site = await startSite();
  browser = await launchBrowser();
  site.page('studio.test', '/scrapyard/game.html', htmlPage({ body: '<canvas width="640" height="360"></canvas><script>window.__game = { ready: true };</script>' }));
  site.page('studio.sandbox.test', '/mars/', htmlPage({ body: '<p>mars</p>' }));
});
after(async () => {
  await browser?.close();
  await site?.close();
});

// One pad object, changed in place: __livePad(button, on) presses or releases a button and moves
// the timestamp on.
const LIVE_PAD = `(() => {
  const buttons = [];
  for (let i = 0; i < 17; i++) buttons.push({ pressed: false, touched: false, value: 0 });
  const pad = { id: 'Live Pad (STANDARD GAMEPAD)', index: 0, connected: true, mapping: 'standard', timestamp: 1000,
    axes: [0, 0, 0, 0], buttons };
  const list = [pad, null, null, null];
  Navigator.prototype.getGamepads = function getGamepads() { return list; };
  const set = (b, on) => { buttons[b].pressed = on; buttons[b].touched = on; buttons[b].value = on ? 1 : 0; };
  Object.defineProperty(window, '__livePad', { value(b, on) { set(b, on); pad.timestamp += 16; } });
})();`;

const nextFrames = (page, n) =>
  page.evaluate(
    (count) =>
      new Promise((resolve) => {
        let seen = 0;
        const tick = () => (++seen >= count ? resolve() : requestAnimationFrame(tick));
        requestAnimationFrame(tick);
      }),
    n
  );

const inputLog = async (game) =>
  (await game.events(game.page.mainFrame()))
    .filter((e) => /^(key|mouse(down|up))/.test(e.type))
    .map((e) => (e.type.startsWith('key') ? `${e.type === 'keydown' ? '+' : '-'}${e.code}` : `${e.type === 'mousedown' ? '+' : '-'}mouse${e.button}`));

// The control pressed first and a second one, with the input each gives.
const cases = [
  {
    mapper: 'button-map mapper',
    game: 'mars',
    address: () => site.url('studio.sandbox.test', '/mars/'),
    press: 7,
    held: ['+KeyW'],
    second: 0,
    secondHeld: ['+Space'],
  },
  {
    mapper: 'adapter mapper',
    game: 'scrapyard',
    address: () => site.url('studio.test', '/scrapyard/game.html'),
    press: 0,
    held: ['+Enter'],
    second: 7,
    secondHeld: ['+mouse0'],
  },
];

for (const c of cases) {
  test(`${c.mapper}: a pad changed in place is mapped on each change, and focus coming back presses again`, async () => {
    const game = await openGame(browser, c.address(), { scripts: compose(c.game), before: [LIVE_PAD] });
    const want = [];
    const expect = async (more) => {
      want.push(...more);
      await waitFor(async () => (await inputLog(game)).length >= want.length, { what: `${want.join(' ')}, seen ${(await inputLog(game)).join(' ')}` });
      await nextFrames(game.page, 10);
      assert.deepEqual(await inputLog(game), want);
    };
    const pad = (b, on) => game.page.evaluate(([b2, on2]) => window.__livePad(b2, on2), [b, on]);
    const release = (list) => list.map((e) => '-' + e.slice(1));

    await pad(c.press, true);
    await expect(c.held);
    // Held for many frames on one unchanged object: nothing more.
    await nextFrames(game.page, 20);
    await expect([]);
    await pad(c.second, true);
    await expect(c.secondHeld);
    await pad(c.second, false);
    await expect(release(c.secondHeld));

    // Focus lost lets go; back in front with the pad untouched, the held control counts again.
    await game.setFocus(false);
    await expect(release(c.held));
    await game.setFocus(true);
    await expect(c.held);

    await pad(c.press, false);
    await expect(release(c.held));
    assert.deepEqual(game.errors, []);
    await game.close();
  });
}
