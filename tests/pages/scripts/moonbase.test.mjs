// The Moonbase script: layout, presses in the centred 16:9 area, Play Free, the PlayFab
// cloud-script hook with run reports, and Back to Base on A. Runs on a paused clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSite, htmlPage } from './lib/site.mjs';
import { launchBrowser, openGame, waitFor } from './lib/browser.mjs';
import { compose } from './lib/templates.mjs';

let site;
let browser;
const T0 = Date.UTC(2026, 0, 1);

before(async () => {
  site = await startSite();
  browser = await launchBrowser();
  site.page(
    'moonbase.test',
    '/',
    htmlPage({
      body:
        '<header id="head">Moonbase</header><canvas id="react-unity-webgl-canvas-1" width="640" height="360"></canvas>' +
        `<iframe src="${site.url('moonbase.test', '/frame')}"></iframe>`,
    })
  );
  site.page('moonbase.test', '/frame', htmlPage({ body: '<canvas></canvas>' }));
  // PlayFab's cloud script: the answer names the function and, for the requirement check, the
  // title key the request asked for.
  site.route('*', '/CloudScript/ExecuteFunction', ({ req, res, body }) => {
    const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': 'content-type', 'access-control-allow-methods': 'POST' };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors);
      return res.end();
    }
    let request = {};
    try {
      request = JSON.parse(body);
    } catch {}
    const result = request.FunctionName === 'CheckUserAgainstRequirement' ? { titleKey: request.FunctionParameter?.titleKey } : { saved: true };
    res.writeHead(200, { ...cors, 'content-type': 'application/json' });
    res.end(JSON.stringify({ code: 200, status: 'OK', data: { FunctionName: request.FunctionName, FunctionResult: result } }));
  });
});
after(async () => {
  await browser?.close();
  await site?.close();
});

const open = (viewport) => openGame(browser, site.url('moonbase.test', '/'), { scripts: compose('moonbase'), clock: T0, viewport });
const cloud = () => site.url('abc.playfab.test', '/CloudScript/ExecuteFunction');

// The page's own cloud-script call, as the game makes it; returns what the page got.
const call = (game, name, parameter, kind = 'string') =>
  game.page.evaluate(
    async ([url, name, parameter, kind]) => {
      const text = JSON.stringify({ FunctionName: name, FunctionParameter: parameter });
      const init = { method: 'POST', headers: { 'content-type': 'application/json' } };
      if (kind === 'blob') init.body = new Blob([text]);
      else if (kind === 'bytes') init.body = new TextEncoder().encode(text).buffer;
      else init.body = text;
      const response = kind === 'request' ? await fetch(new Request(url, init)) : await fetch(url, init);
      return response.json();
    },
    [cloud(), name, parameter, kind]
  );

// The side reading shares the response stream with the page's own read, so it is done a few
// tasks after the page has its answer. Message-channel tasks run whatever the fake clock does.
const settle = (game) =>
  game.page.evaluate(async () => {
    for (let i = 0; i < 5; i++) {
      await new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = resolve;
        channel.port2.postMessage(0);
      });
    }
  });

const presses = async (game) => (await game.events(game.page.mainFrame(), { type: 'pointerdown' })).map((e) => [Math.round(e.clientY * 100) / 100, e.target]);
// Moves the paused clock on in small steps until `check` holds: the cloud-script answer is read
// on the side, in real time, before the script sets its own timers.
const runUntil = async (game, check, what) => {
  const end = Date.now() + 30000;
  while (Date.now() < end) {
    if (await check()) return;
    await game.page.clock.runFor(50);
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error(`gave up waiting for ${what}`);
};

test('a rewarded requirement check starts Play Free: at most five presses, 1.5 s apart, in the 16:9 area', async () => {
  const game = await open({ width: 800, height: 800 });
  // The page's own answer is untouched by the hook.
  const answer = await call(game, 'CheckUserAgainstRequirement', { titleKey: 'rewardedLeaderboards' });
  assert.deepEqual(answer.data, { FunctionName: 'CheckUserAgainstRequirement', FunctionResult: { titleKey: 'rewardedLeaderboards' } });
  await runUntil(game, async () => (await presses(game)).length === 1, 'the first press');

  // A tall window: the 16:9 area is 800 x 450, centred, so Play Free is 175 + 0.439 * 450 down.
  const first = (await game.events()).filter((e) => e.type !== 'message');
  assert.deepEqual(
    first.map((e) => [e.type, e.target, e.clientX, Math.round(e.clientY * 100) / 100, e.buttons, e.pointerType ?? '']),
    // Mouse events carry whole pixels, pointer events the exact point.
    [
      ['pointermove', 'canvas', 400, 372.55, 0, 'mouse'],
      ['mousemove', 'canvas', 400, 372, 0, ''],
      ['pointerdown', 'canvas', 400, 372.55, 1, 'mouse'],
      ['mousedown', 'canvas', 400, 372, 1, ''],
    ],
    'a press so far'
  );
  await game.page.clock.runFor(150);
  const types = (await game.events()).filter((e) => e.type !== 'message').map((e) => e.type);
  assert.deepEqual(types.slice(4), ['pointerup', 'mouseup', 'click']);

  await game.page.clock.runFor(1500 * 8);
  assert.deepEqual(await presses(game), new Array(5).fill([372.55, 'canvas']));
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('another title key or a finished run stops the presses; the run is reported with numbers only', async () => {
  const game = await open({ width: 1600, height: 600 });
  await call(game, 'CheckUserAgainstRequirement', { titleKey: 'rewardedLeaderboards' });
  await runUntil(game, async () => (await presses(game)).length === 1, 'the first press');
  // Wider than 16:9: the area is 1066.67 x 600 in the middle, Play Free at 0.439 of its height.
  assert.deepEqual(await presses(game), [[263.4, 'canvas']]);
  await call(game, 'CheckUserAgainstRequirement', { titleKey: 'somethingElse' });
  await settle(game);
  await game.page.clock.runFor(1500 * 6);
  assert.equal((await presses(game)).length, 1);

  const runs = [
    ['blob', { score: 1200, kills: 7, time: 95.5 }, { score: 1200, kills: 7, time: 95.5, amt: 0 }],
    ['bytes', { score: '300', kills: null, time: 'long', amtAmount: 2.5 }, { score: 300, kills: 0, time: 0, amt: 2.5 }],
    ['request', { score: 9, kills: 1, time: 2, amtAmount: 3 }, { score: 9, kills: 1, time: 2, amt: 3 }],
    ['string', undefined, null],
  ];
  let reports = 0;
  for (const [kind, completedGame, want] of runs) {
    const answer = await call(game, 'CompleteGameStats', { completedGame }, kind);
    assert.equal(answer.data.FunctionName, 'CompleteGameStats');
    if (want) {
      reports += 1;
      await waitFor(() => game.commands('report_score').length === reports, { what: kind });
      assert.deepEqual(game.commands('report_score').at(-1), { result: want }, kind);
    }
  }
  // A failed call stays the page's own failure; nothing leaks out of the side reading.
  const failed = await game.page.evaluate((u) => fetch(u, { method: 'POST', body: '{}' }).then(() => 'ok', (e) => e.name), site.url('down.playfab.test', '/CloudScript/ExecuteFunction').replace(/:\d+\//, ':1/'));
  assert.equal(failed, 'TypeError');
  await game.page.evaluate(() => window.__vomlarRoom('marker'));
  await waitFor(() => game.commands('set_room').length === 1);
  assert.equal(game.commands('report_score').length, 3);
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('A after a run presses Back to Base once, never while the overlay holds the pad', async () => {
  const game = await open({ width: 1280, height: 720 });
  const back = async () => (await presses(game)).filter(([y]) => y === 470.16);
  const step = async (pad) => {
    await game.setPad(pad);
    await game.page.clock.runFor(250);
  };
  // No run has ended: A does nothing.
  await step({ buttons: { 0: 1 } });
  await step({});
  assert.equal((await presses(game)).length, 0);

  await call(game, 'CompleteGameStats', { completedGame: { score: 1 } });
  await waitFor(() => game.commands('report_score').length === 1);
  // The overlay is open: the press is not the game's.
  await game.padHold(true);
  await step({ buttons: { 0: 1 } });
  await step({});
  assert.equal((await back()).length, 0);
  await game.padHold(false);
  await step({});
  // First A after the run: Back to Base, at 0.653 of the 16:9 area.
  await step({ buttons: { 0: 1 } });
  assert.equal((await back()).length, 1);
  await step({});
  await step({ buttons: { 0: 1 } });
  await step({});
  assert.equal((await back()).length, 1);
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('the layout hides the site and pins the game canvas; frames and other documents are left alone', async () => {
  const game = await open({ width: 1000, height: 500 });
  const state = await game.page.evaluate(() => {
    const canvas = document.getElementById('react-unity-webgl-canvas-1');
    const box = canvas.getBoundingClientRect();
    return {
      header: getComputedStyle(document.getElementById('head')).display,
      canvas: [box.left, box.top, box.width, box.height, getComputedStyle(canvas).zIndex],
      before: getComputedStyle(document.body, '::before').zIndex,
      fetch: window.fetch.toString().includes('[native code]'),
    };
  });
  assert.deepEqual(state, { header: 'none', canvas: [0, 0, 1000, 500, '2147483001'], before: '2147483000', fetch: false });
  const frame = game.page.frames()[1];
  assert.equal(await frame.evaluate(() => window.fetch.toString().includes('[native code]')), true);
  assert.equal(await frame.evaluate(() => document.adoptedStyleSheets.length), 0);
  assert.deepEqual(game.errors, []);
  await game.close();
});
