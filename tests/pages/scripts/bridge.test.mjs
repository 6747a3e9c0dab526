// The frame bridge and GAME_SCRIPT in nested cross-origin frames.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSite } from './lib/site.mjs';
import { launchBrowser, openGame, waitFor, hostOf } from './lib/browser.mjs';
import { all, top, bridge, gameScript } from './lib/templates.mjs';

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

// GRAVEPIT's: its own site on top, the Sandbox's host and subdomains in frames.
const gameScripts = (opts) => [all(bridge(opts)), top(gameScript('gravepit'))];

// maker.test > studio.sandbox.test > a.studio.sandbox.test, and maker.test > xstudio.sandbox.test
const sandboxTree = () =>
  site.tree({
    host: 'maker.test',
    frames: [
      { host: 'studio.sandbox.test', canvas: true, frames: [{ host: 'a.studio.sandbox.test', canvas: true }] },
      { host: 'xstudio.sandbox.test' },
    ],
  });

const readGlobals = () => ({
  version: window.__VOMLAR__,
  session: window.__VOMLAR_SESSION__ ?? null,
  join: window.__VOMLAR_JOIN__ ?? null,
  player: window.__VOMLAR_PLAYER__ ?? null,
  language: window.__VOMLAR_LANGUAGE__ ?? null,
  join_fn: typeof window.__vomlarJoin,
  press_fn: typeof window.__vomlarPress,
  room_fn: typeof window.__vomlarRoom,
});

test('globals follow the Sandbox host test, the join deadline and the player', async () => {
  const session = { address: '0xabc', career: null, token: 'tok.sig' };
  const player = 'Kim "K" \\ </script>';
  const cases = [
    {
      opts: { session, join: 'AB12CD', player, language: 'pt-BR' },
      expect: {
        'maker.test': { session: null, join: null, player: { name: player }, language: 'pt-BR', room_fn: 'function' },
        'studio.sandbox.test': { session, join: 'AB12CD', player: { name: player }, language: 'pt-BR', room_fn: 'undefined' },
        'a.studio.sandbox.test': { session, join: 'AB12CD', player: { name: player }, language: 'pt-BR', room_fn: 'undefined' },
        'xstudio.sandbox.test': { session: null, join: null, player: { name: player }, language: 'pt-BR', room_fn: 'undefined' },
      },
    },
    {
      opts: { session, join: 'AB12CD', joinUntil: Date.now() - 1 },
      expect: {
        'studio.sandbox.test': { session, join: null, player: null, language: 'en' },
        'a.studio.sandbox.test': { session, join: null, player: null, language: 'en' },
      },
    },
    {
      opts: { join: 'room_1-x', joinUntil: 0 },
      expect: { 'studio.sandbox.test': { session: null, join: null, player: null } },
    },
  ];
  for (const { opts, expect } of cases) {
    const game = await openGame(browser, sandboxTree(), { scripts: gameScripts(opts) });
    for (const [host, want] of Object.entries(expect)) {
      const got = await game.frame(host).evaluate(readGlobals);
      assert.equal(got.version, '0.7.3', host);
      assert.equal(got.join_fn, 'function', host);
      assert.equal(got.press_fn, 'function', host);
      for (const [key, value] of Object.entries(want)) assert.deepEqual(got[key], value, `${host} ${key}`);
    }
    assert.deepEqual(game.errors, []);
    await game.close();
  }
});

// A document whose address ends in #later=<ms> sees its clock that far ahead: a frame that
// starts after the deadline, without the test waiting two minutes.
const LATER = `(() => {
  const m = /later=(\\d+)/.exec(location.hash);
  if (!m) return;
  const now = Date.now.bind(Date);
  Date.now = () => now() + Number(m[1]);
})();`;

test('a session taken back by the launcher leaves every frame; nothing else can take or set it', async () => {
  const session = { address: '0xabc', career: null, token: 'tok.sig' };
  const game = await openGame(browser, sandboxTree(), { scripts: gameScripts({ session }) });
  const middle = game.frame('studio.sandbox.test');
  const inner = game.frame('a.studio.sandbox.test');
  const held = () => Promise.all([middle, inner].map((f) => f.evaluate(() => window.__VOMLAR_SESSION__ ?? null)));
  assert.deepEqual(await held(), [session, session]);

  // Not from above (a sibling, the top to a grandchild), or not a plain take-back: ignored.
  await game.frame('xstudio.sandbox.test').evaluate(() => window.parent.frames[0].postMessage({ type: 'vomlar:session', session: null }, '*'));
  await game.page.evaluate(() => window.frames[0].frames[0].postMessage({ type: 'vomlar:session', session: null }, '*'));
  await game.page.evaluate(() => window.postMessage({ type: 'vomlar:session', session: { token: 'forged' } }, '*'));
  await game.page.evaluate(() => window.postMessage({ type: 'vomlar:session' }, '*'));
  await game.page.evaluate(() => window.__vomlarPress('KeyM'));
  await waitFor(async () => (await game.events(inner, { type: 'keyup' })).length === 1, { what: 'the marker press' });
  assert.deepEqual(await held(), [session, session]);

  // The launcher's take-back, as the native side posts it in the top document.
  await game.page.evaluate(() => window.postMessage({ type: 'vomlar:session', session: null }, '*'));
  await waitFor(async () => (await held()).every((s) => s === null), { what: 'the session to leave every frame' });
  assert.deepEqual(await Promise.all([middle, inner].map((f) => f.evaluate(() => '__VOMLAR_SESSION__' in window))), [false, false]);
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('a Sandbox frame that starts after the join deadline gets no join code', async () => {
  const joinUntil = Date.now() + 120000;
  const game = await openGame(browser, sandboxTree(), { scripts: gameScripts({ join: 'AB12CD', joinUntil }), before: [LATER] });
  assert.equal(await game.frame('studio.sandbox.test').evaluate(() => window.__VOMLAR_JOIN__), 'AB12CD');
  const late = `${site.tree({ host: 'b.studio.sandbox.test' })}#later=121000`;
  await game.page.evaluate(
    (src) =>
      new Promise((resolve) => {
        const f = document.createElement('iframe');
        f.src = src;
        f.onload = resolve;
        document.body.append(f);
      }),
    late
  );
  const frame = game.frame('b.studio.sandbox.test');
  assert.deepEqual(await frame.evaluate(() => [window.__VOMLAR__, window.__VOMLAR_JOIN__ ?? null]), ['0.7.3', null]);
  // The frame that started in time keeps its code.
  assert.equal(await game.frame('studio.sandbox.test').evaluate(() => window.__VOMLAR_JOIN__), 'AB12CD');
  await game.close();
});

test('fullscreen requested in a nested frame becomes the window and comes back down', async () => {
  const game = await openGame(browser, sandboxTree(), { scripts: gameScripts({}) });
  const inner = game.frame('a.studio.sandbox.test');
  const middle = game.frame('studio.sandbox.test');
  const state = () => ({
    element: document.fullscreenElement === null ? null : document.fullscreenElement.nodeName,
    webkit: document.webkitFullscreenElement === null ? null : document.webkitFullscreenElement.nodeName,
    full: document.fullscreen,
    webkitFull: document.webkitIsFullScreen,
    enabled: document.fullscreenEnabled,
  });
  // At start every document is told it is fullscreen, as the window opens that way.
  assert.deepEqual(await middle.evaluate(state), { element: 'HTML', webkit: 'HTML', full: true, webkitFull: true, enabled: true });

  const resolved = await inner.evaluate(() => document.querySelector('canvas').requestFullscreen().then(() => true));
  assert.equal(resolved, true);
  await waitFor(async () => (await game.events(middle, { type: 'fullscreenchange' })).length === 1, { what: 'fullscreenchange' });
  assert.deepEqual(game.commands('set_fullscreen'), [{ on: true }]);
  assert.equal((await inner.evaluate(state)).element, 'CANVAS');
  for (const frame of game.page.frames()) {
    if (frame === inner) continue;
    assert.equal((await frame.evaluate(state)).element, 'HTML', hostOf(frame));
    const changes = await game.events(frame);
    assert.deepEqual(
      changes.filter((e) => e.type.endsWith('fullscreenchange')).map((e) => [e.type, e.target, e.bubbles]),
      [
        ['fullscreenchange', 'document', true],
        ['webkitfullscreenchange', 'document', true],
      ],
      hostOf(frame)
    );
  }

  await middle.evaluate(() => document.webkitExitFullscreen());
  await waitFor(async () => (await inner.evaluate(state)).full === false, { what: 'the exit to reach the inner frame' });
  assert.deepEqual(game.commands('set_fullscreen'), [{ on: true }, { on: false }]);
  for (const frame of game.page.frames()) {
    assert.deepEqual(await frame.evaluate(state), { element: null, webkit: null, full: false, webkitFull: false, enabled: true });
  }
  // The page's real fullscreen is never entered.
  assert.equal(await game.page.evaluate(() => matchMedia('(display-mode: fullscreen)').matches), false);
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('F11 and Shift+Tab in a frame go to the window and never reach the frame; in the top F11 still reaches the page', async () => {
  const game = await openGame(browser, sandboxTree(), { scripts: gameScripts({}) });
  const inner = game.frame('a.studio.sandbox.test');
  await inner.locator('p').click();
  await game.page.keyboard.press('F11');
  await game.page.keyboard.press('Shift+Tab');
  await game.page.keyboard.press('KeyQ');
  await waitFor(() => game.commands('toggle_overlay').length === 1, { what: 'toggle_overlay' });
  assert.deepEqual(game.commands('set_fullscreen'), [{ on: false }]);
  const seen = (await game.events(inner)).filter((e) => e.type === 'keydown').map((e) => e.key);
  assert.deepEqual(seen.filter((k) => k !== 'Shift'), ['q']);
  // Keys a script makes up (the controller mappers do) are the game's, not the window's.
  await inner.evaluate(() => {
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'F11', code: 'F11', bubbles: true }));
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', code: 'Tab', shiftKey: true, bubbles: true }));
  });
  const synthetic = (await game.events(inner)).filter((e) => e.type === 'keydown' && !e.trusted).map((e) => e.key);
  assert.deepEqual(synthetic, ['F11', 'Tab']);
  assert.equal(game.commands('toggle_overlay').length, 1);

  await game.page.locator('p').first().click();
  await game.page.keyboard.press('F11');
  await game.page.keyboard.press('Shift+Tab');
  await waitFor(() => game.commands('toggle_overlay').length === 2, { what: 'second toggle_overlay' });
  assert.deepEqual(game.commands('set_fullscreen'), [{ on: false }, { on: true }]);
  const topKeys = (await game.events(game.page.mainFrame())).filter((e) => e.type === 'keydown' && e.key !== 'Shift');
  assert.deepEqual(
    topKeys.map((e) => [e.key, e.defaultPrevented]),
    [['F11', true]]
  );
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('Shift+Tab known only by its code, as WebKitGTK reports it, still opens the overlay', async () => {
  const game = await openGame(browser, sandboxTree(), { scripts: gameScripts({}) });
  const cdp = await game.ctx.newCDPSession(game.page);
  const shiftTab = async () => {
    const key = { key: 'Unidentified', code: 'Tab', modifiers: 8, windowsVirtualKeyCode: 9 };
    await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...key });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...key });
  };
  await game.page.locator('p').first().click();
  await shiftTab();
  await waitFor(() => game.commands('toggle_overlay').length === 1, { what: 'the overlay from the top document' });
  const inner = game.frame('a.studio.sandbox.test');
  await inner.locator('p').click();
  await shiftTab();
  await waitFor(() => game.commands('toggle_overlay').length === 2, { what: 'the overlay from a frame' });
  const seen = (await game.events(inner)).filter((e) => e.type === 'keydown' && e.code === 'Tab');
  assert.deepEqual(seen, []);
  await game.close();
});

test('press and join travel down from the parent only', async () => {
  const game = await openGame(browser, sandboxTree(), { scripts: gameScripts({}) });
  const main = game.page.mainFrame();
  const middle = game.frame('studio.sandbox.test');
  const inner = game.frame('a.studio.sandbox.test');
  const other = game.frame('xstudio.sandbox.test');
  const keys = async (frame) => (await game.events(frame)).filter((e) => e.type.startsWith('key')).map((e) => `${e.type}:${e.code}:${e.key}`);

  await main.evaluate(() => window.__vomlarPress('Escape'));
  await waitFor(async () => (await keys(inner)).length === 2, { what: 'the press in the inner frame' });
  for (const frame of [middle, inner, other]) assert.deepEqual(await keys(frame), ['keydown:Escape:Escape', 'keyup:Escape:Escape']);
  assert.deepEqual(await keys(main), [], 'the calling document does not press');

  await main.evaluate(() => window.__vomlarJoin(123456));
  await waitFor(async () => (await game.events(inner, { type: 'message' })).some((e) => e.data.type === 'vomlar:join'), { what: 'join' });
  const joins = (await game.events(inner, { type: 'message' })).filter((e) => e.data.type === 'vomlar:join');
  assert.deepEqual(joins.map((e) => [e.data.code, e.fromParent]), [['123456', true]]);

  // Posted by anything but the parent: the top to its grandchild, a sibling, the top to itself.
  await game.clearEvents();
  await main.evaluate(() => {
    window.frames[0].frames[0].postMessage({ type: 'vomlar:press', code: 'KeyZ' }, '*');
    window.frames[0].frames[0].postMessage({ type: 'vomlar:join', code: 'ZZZZZZ' }, '*');
    window.postMessage({ type: 'vomlar:press', code: 'KeyZ' }, '*');
  });
  await other.evaluate(() => window.parent.frames[0].postMessage({ type: 'vomlar:press', code: 'KeyZ' }, '*'));
  await main.evaluate(() => window.frames[1].postMessage({ type: 'vomlar:press', code: 7 }, '*'));
  // A marker press from the right parent proves the earlier messages had time to arrive.
  await main.evaluate(() => window.__vomlarPress('KeyM'));
  await waitFor(async () => (await keys(inner)).length === 2, { what: 'the marker press' });
  for (const frame of [main, middle, inner, other]) {
    assert.ok(!(await keys(frame)).some((k) => k.includes('KeyZ') || k.includes(':7:')), hostOf(frame));
  }
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('the controller reads at rest while the overlay holds it and until every control is let go', async () => {
  const game = await openGame(browser, sandboxTree(), { scripts: gameScripts({}) });
  const read = () => {
    const pad = navigator.getGamepads()[0];
    return pad && {
      id: pad.id,
      connected: pad.connected,
      index: pad.index,
      mapping: pad.mapping,
      rumble: pad.vibrationActuator === window.__vomlarTestActuator,
      trigger: pad.buttons[7].value,
      a: pad.buttons[0].pressed,
      axes: Array.from(pad.axes),
      buttons: pad.buttons.length,
    };
  };
  const readAll = () => Promise.all(game.page.frames().map((f) => f.evaluate(read)));

  await game.setPad({ buttons: { 7: 1, 0: 1 }, axes: [0.9, 0, 0, -1] });
  for (const pad of await readAll()) assert.equal(pad.trigger, 1);

  await game.padHold(true);
  const inner = game.frame('a.studio.sandbox.test');
  await waitFor(async () => (await inner.evaluate(read)).trigger === 0, { what: 'the hold to reach the inner frame' });
  for (const pad of await readAll()) {
    assert.deepEqual(pad, {
      id: 'Test Pad (STANDARD GAMEPAD)', connected: true, index: 0, mapping: 'standard', rumble: true,
      trigger: 0, a: false, axes: [0, 0, 0, 0], buttons: 17,
    });
  }

  // Let go of the hold with the trigger still half down: at rest until it reads 0.3 or less.
  await game.setPad({ buttons: { 7: { pressed: false, value: 0.31 } } });
  await game.padHold(false);
  await game.page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
  await waitFor(async () => (await game.events(inner, { type: 'message' })).filter((e) => e.data.type === 'vomlar:pad-hold').length === 2, {
    what: 'the release to reach the inner frame',
  });
  for (const pad of await readAll()) assert.equal(pad.trigger, 0);
  await game.setPad({ buttons: { 7: { pressed: false, value: 0.3 } } });
  for (const pad of await readAll()) assert.equal(pad.trigger, 0.3);
  // Once seen at rest the real controller stays, even when pressed again.
  await game.setPad({ buttons: { 7: 1 } });
  for (const pad of await readAll()) assert.equal(pad.trigger, 1);

  // A hold posted to a frame by anyone but its parent is ignored.
  await game.page.evaluate(() => window.frames[0].frames[0].postMessage({ type: 'vomlar:pad-hold', on: true }, '*'));
  await game.page.evaluate(() => window.__vomlarPress('KeyM'));
  await waitFor(async () => (await game.events(inner, { type: 'keyup' })).length === 1, { what: 'the marker press' });
  assert.equal((await inner.evaluate(read)).trigger, 1);
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('room, score and malformed messages reach the native side as GAME_SCRIPT coerces them', async () => {
  const game = await openGame(browser, sandboxTree(), { scripts: gameScripts({}) });
  const inner = game.frame('a.studio.sandbox.test');
  const cases = [
    [{ type: 'vomlar:room', code: 'abc-123' }, ['set_room', { code: 'abc-123' }]],
    [{ type: 'vomlar:room', code: 42 }, ['set_room', { code: '' }]],
    [{ type: 'vomlar:room' }, ['set_room', { code: '' }]],
    [{ type: 'vomlar:score', result: { score: 10, place: 2 } }, ['report_score', { result: { score: 10, place: 2 } }]],
    [{ type: 'vomlar:score', result: 'lots' }, null],
    [{ type: 'vomlar:score', result: null }, null],
    [{ type: 'vomlar:score' }, null],
    [{ type: 'vomlar:fs', on: 0 }, ['set_fullscreen', { on: false }]],
    [{ type: 'vomlar:fs', on: 'yes' }, ['set_fullscreen', { on: true }]],
    [{ type: 'vomlar:f11' }, ['set_fullscreen', { on: false }]],
    [{ type: 'vomlar:overlay' }, ['toggle_overlay', {}]],
    [{ code: 'no-type' }, null],
    [{ type: 7 }, null],
    [null, null],
    ['vomlar:room', null],
    [0, null],
  ];
  for (const [message, want] of cases) {
    const before = game.calls.length;
    await inner.evaluate((m) => window.top.postMessage(m, '*'), message);
    // A marker call right behind it shows the message has been handled.
    await inner.evaluate(() => window.top.postMessage({ type: 'vomlar:room', code: 'marker' }, '*'));
    await waitFor(() => game.calls.slice(before).some((c) => c.args?.code === 'marker'), { what: JSON.stringify(message) });
    const got = game.calls.slice(before, -1).map((c) => [c.command, c.args]);
    assert.deepEqual(got, want ? [want] : [], JSON.stringify(message));
  }
  // __vomlarRoom converts what it is given; missing means no room.
  const rooms = game.commands('set_room').length;
  await game.page.evaluate(() => {
    window.__vomlarRoom();
    window.__vomlarRoom(1234);
    window.__vomlarRoom('');
    window.__vomlarRoom({ toString() { throw new Error('no'); } });
  });
  await waitFor(() => game.commands('set_room').length === rooms + 4, { what: 'four rooms' });
  assert.deepEqual(game.commands('set_room').slice(-4), [{ code: '' }, { code: '1234' }, { code: '' }, { code: '' }]);
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('results, rooms and the overlay only from the game\'s own origins; fullscreen from any frame', async () => {
  // maker.test > studio.sandbox.test (the game's) and other.test (an ad) > a.other.test, and
  // xstudio.sandbox.test, whose name only ends like the Sandbox's.
  const tree = site.tree({
    host: 'maker.test',
    frames: [
      { host: 'studio.sandbox.test', frames: [{ host: 'a.studio.sandbox.test' }] },
      { host: 'other.test', frames: [{ host: 'a.other.test' }] },
      { host: 'xstudio.sandbox.test' },
    ],
  });
  const speaking = [
    { type: 'vomlar:score', result: { score: 1 } },
    { type: 'vomlar:room', code: 'room-1' },
    { type: 'vomlar:overlay' },
  ];
  const wanted = [
    ['report_score', { result: { score: 1 } }],
    ['set_room', { code: 'room-1' }],
    ['toggle_overlay', {}],
  ];
  const cases = [
    // [where the messages come from, the game's origins, accepted]
    ['maker.test', 'gravepit', true],
    ['studio.sandbox.test', 'gravepit', true],
    ['a.studio.sandbox.test', 'gravepit', true],
    ['other.test', 'gravepit', false],
    ['a.other.test', 'gravepit', false],
    ['xstudio.sandbox.test', 'gravepit', false],
    // A top document that is not the game's own site speaks for nobody either.
    ['maker.test', 'tanuki', false],
    ['studio.sandbox.test', 'tanuki', false],
  ];
  for (const [host, game, accepted] of cases) {
    const opened = await openGame(browser, tree, { scripts: [all(bridge({})), top(gameScript(game))] });
    const frame = opened.frame(host);
    await frame.evaluate((messages) => {
      for (const m of messages) window.top.postMessage(m, '*');
      window.top.postMessage({ type: 'vomlar:fs', on: false }, '*');
    }, speaking);
    // Fullscreen is the window's, asked for by any frame: its call shows the others were handled.
    await waitFor(() => opened.commands('set_fullscreen').length === 1, { what: `${host} fullscreen` });
    const got = opened.calls.filter((c) => c.command !== 'set_fullscreen').map((c) => [c.command, c.args]);
    assert.deepEqual(got, accepted ? wanted : [], `${host} for ${game}`);
    assert.deepEqual(opened.errors, []);
    await opened.close();
  }
});

test('a refused, throwing or missing IPC bridge never throws into the page', async () => {
  for (const shell of ['reject', 'throw', 'none']) {
    const game = await openGame(browser, sandboxTree(), { scripts: gameScripts({}), shell });
    const inner = game.frame('a.studio.sandbox.test');
    await inner.evaluate(async () => {
      await document.querySelector('canvas').requestFullscreen();
      window.top.postMessage({ type: 'vomlar:room', code: 'abcd' }, '*');
      window.top.postMessage({ type: 'vomlar:score', result: { score: 1 } }, '*');
      window.top.postMessage({ type: 'vomlar:overlay' }, '*');
    });
    await game.page.evaluate(() => window.__vomlarRoom('abcd'));
    // The fullscreen answer still comes back down, whatever the native side did.
    await waitFor(async () => (await game.events(inner, { type: 'fullscreenchange' })).length === 1, { what: shell });
    await game.page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
    if (shell === 'reject') assert.equal(game.calls.length, 5, 'every call was made and refused');
    assert.deepEqual(game.errors, [], shell);
    await game.close();
  }
});

test('without a Gamepad API, or with a fullscreen member the engine refuses, the rest still works', async () => {
  const game = await openGame(browser, sandboxTree(), {
    scripts: gameScripts({}),
    before: [
      'delete Navigator.prototype.getGamepads;',
      "Object.defineProperty(Document.prototype, 'fullscreenElement', { configurable: false, get() { return 'page own'; } });",
    ],
  });
  const inner = game.frame('a.studio.sandbox.test');
  assert.equal(await inner.evaluate(() => typeof navigator.getGamepads), 'undefined');
  await game.padHold(true);
  await inner.evaluate(() => document.body.requestFullscreen());
  await waitFor(() => game.commands('set_fullscreen').length === 1, { what: 'set_fullscreen' });
  assert.deepEqual(await inner.evaluate(() => [document.fullscreenElement, document.webkitFullscreenElement.nodeName]), ['page own', 'BODY']);
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('GAME_SCRIPT does nothing in a frame', async () => {
  const game = await openGame(browser, sandboxTree(), { scripts: [all(bridge({})), all(gameScript('gravepit'))] });
  const inner = game.frame('a.studio.sandbox.test');
  assert.equal(await inner.evaluate(() => typeof window.__vomlarRoom), 'undefined');
  await inner.evaluate(() => window.postMessage({ type: 'vomlar:overlay' }, '*'));
  await inner.evaluate(() => window.top.postMessage({ type: 'vomlar:overlay' }, '*'));
  await waitFor(() => game.commands('toggle_overlay').length >= 1);
  await game.page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
  assert.equal(game.commands('toggle_overlay').length, 1, 'only the top document answers');
  await game.close();
});
