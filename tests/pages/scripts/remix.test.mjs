// The Remix site scripts: layout, sign-in watcher, room watcher with both room predicates, and
// SMALL_FRIES_SCORE, on a Remix page with the game in a frame on the games host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSite, htmlPage } from './lib/site.mjs';
import { launchBrowser, openGame, waitFor } from './lib/browser.mjs';
import { compose, all, top, bridge, fill, staged } from './lib/templates.mjs';

let site;
let browser;
const T0 = Date.UTC(2026, 0, 1);

// The site's page: the game frame inside a transformed wrapper, site chrome around it, a dialog
// inside a wrapper of its own beside more chrome, two dialogs the site itself keeps hidden, and
// the sign-in button while `guest` is in the query.
const remixPage = (url) => {
  const game = url.searchParams.get('game') || site.url('x.games.remix.test', '/game');
  const button = url.searchParams.has('guest') ? `<button id="save" ${url.searchParams.get('guest')}>Save progress</button>` : '';
  const rendered = url.searchParams.has('loading') ? '' : '<a href="/download">Download</a>';
  return htmlPage({
    body:
      `<nav id="side">${rendered}${button}</nav>` +
      `<main id="wrap" style="transform:translateX(10px);filter:blur(0px);will-change:transform">` +
      `<div id="box" style="width:300px;height:200px;margin:40px"><iframe id="game" src="${game}"></iframe></div></main>` +
      `<div id="portal"><span id="ad">Ad</span><div role="dialog" id="dlg">Sign in</div></div>` +
      `<div role="dialog" id="shut" style="visibility:hidden">Closed</div>` +
      `<div id="gone-wrap"><div role="alertdialog" id="gone" style="display:none">Gone</div></div>` +
      `<script>window.RemixSDK = { realtime: { room: { code: 'TOP-ROOM', peers: [] } } };</script>`,
  });
};

before(async () => {
  site = await startSite();
  browser = await launchBrowser();
  site.page('remix.test', '/g/small-fries', remixPage);
  site.page('sub.remix.test', '/g/squadron', remixPage);
  site.page('notremix.test', '/g/squadron', remixPage);
  site.page('x.games.remix.test', '/game', htmlPage({ body: '<canvas width="300" height="200"></canvas>' }));
  site.page('games.remix.test', '/game', htmlPage({ body: '<script>window.RemixSDK = { realtime: { room: { code: "BARE-HOST" } } };</script>' }));
});
after(async () => {
  await browser?.close();
  await site?.close();
});

const layoutState = () => {
  const css = (id) => getComputedStyle(document.getElementById(id));
  const frame = document.getElementById('game').getBoundingClientRect();
  return {
    frame: [frame.left, frame.top, frame.width, frame.height],
    frameZ: css('game').zIndex,
    frameBorder: css('game').borderTopWidth,
    wrap: [css('wrap').transform, css('wrap').filter, css('wrap').willChange],
    side: css('side').visibility,
    portal: css('portal').visibility,
    ad: css('ad').visibility,
    dialog: [css('dlg').visibility, css('dlg').zIndex],
    siteHidden: [css('shut').visibility, css('gone').display, document.getElementById('gone').getClientRects().length],
    body: [getComputedStyle(document.body).overflow, getComputedStyle(document.body).backgroundColor],
    styles: document.querySelectorAll('#vomlar-remix').length,
  };
};
const laidOut = {
  frame: [0, 0, 1280, 720],
  frameZ: '2147483646',
  frameBorder: '0px',
  wrap: ['none', 'none', 'auto'],
  side: 'hidden',
  // The dialog's wrapper stays as the site drew it; the rest of the wrapper is hidden.
  portal: 'visible',
  ad: 'hidden',
  dialog: ['visible', '2147483647'],
  // Dialogs the site hid stay hidden.
  siteHidden: ['hidden', 'none', 0],
  body: ['hidden', 'rgb(0, 0, 0)'],
};

test('the layout fills the window with the game frame, keeps dialogs on top and comes back when dropped', async () => {
  const game = await openGame(browser, site.url('remix.test', '/g/small-fries'), { scripts: compose('smallfries') });
  assert.deepEqual(await game.page.evaluate(layoutState), { ...laidOut, styles: 0 });
  // The site replaces its adopted sheets: the layout is back within a second or so.
  // Dropped and read in one task: the layout's once-a-second check may otherwise run in between.
  const dropped = await game.page.evaluate(`document.adoptedStyleSheets = []; (${layoutState})()`);
  assert.equal(dropped.frameZ, 'auto');
  await waitFor(async () => (await game.page.evaluate(layoutState)).frameZ === '2147483646', { what: 'the sheet to come back' });
  // Nothing in the game's own frame.
  assert.equal(await game.frame('x.games.remix.test').evaluate(() => document.adoptedStyleSheets.length), 0);
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('without constructable sheets the layout is one style element, never added twice', async () => {
  const game = await openGame(browser, site.url('sub.remix.test', '/g/squadron'), {
    scripts: compose('squadron'),
    before: ["CSSStyleSheet.prototype.replaceSync = function () { throw new Error('unsupported'); };"],
  });
  assert.deepEqual(await game.page.evaluate(layoutState), { ...laidOut, styles: 1 });
  await game.page.evaluate(() => new Promise((r) => setTimeout(r, 2200)));
  assert.equal((await game.page.evaluate(layoutState)).styles, 1);
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('the layout leaves other sites alone', async () => {
  const game = await openGame(browser, site.url('notremix.test', '/g/squadron'), { scripts: compose('squadron') });
  const state = await game.page.evaluate(layoutState);
  assert.equal(state.side, 'visible');
  assert.equal(state.frameZ, 'auto');
  await game.close();
});

// The sign-in watcher on a paused clock: one check per 1.5 s step.
const signIn = async (query, connect, options = {}) => {
  const game = await openGame(browser, `${site.url('remix.test', '/g/small-fries')}${query}`, {
    scripts: [all(bridge({})), top(fill('remix_signin.js', { CONNECT: String(connect) }))],
    clock: T0,
    ...options,
  });
  await game.page.evaluate(() => {
    window.clicks = 0;
    document.getElementById('save')?.addEventListener('click', () => (window.clicks += 1));
  });
  game.check = async (n = 1) => {
    for (let i = 0; i < n; i++) await game.page.clock.runFor(1500);
  };
  game.setGuest = (on) =>
    game.page.evaluate((guest) => {
      const nav = document.getElementById('side');
      const button = document.getElementById('save');
      if (!guest) button?.remove();
      else if (!button) nav.insertAdjacentHTML('beforeend', '<button id="save">Save progress</button>');
    }, on);
  return game;
};

test('in a game window the state is reported once two checks agree, and a one-check flicker is not', async () => {
  const game = await signIn('?guest', false);
  await game.check(1);
  assert.deepEqual(game.commands('set_remix'), []);
  await game.check(1);
  await waitFor(() => game.commands('set_remix').length === 1, { what: 'first report' });
  assert.deepEqual(game.commands('set_remix'), [{ connected: false, done: false }]);

  await game.setGuest(false);
  await game.check(1);
  await game.setGuest(true);
  await game.check(3);
  await game.setGuest(false);
  await game.check(2);
  await waitFor(() => game.commands('set_remix').length === 2, { what: 'second report' });
  assert.deepEqual(game.commands('set_remix'), [{ connected: false, done: false }, { connected: true, done: false }]);
  assert.equal(await game.page.evaluate(() => [window.clicks, sessionStorage.getItem('vomlar.remixGuest')].join()), '0,');
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('nothing is decided before the site has rendered', async () => {
  const game = await signIn('?loading', false);
  await game.check(4);
  await game.page.evaluate(() => document.getElementById('side').insertAdjacentHTML('beforeend', '<a href="/download">Download</a>'));
  await game.check(2);
  await waitFor(() => game.commands('set_remix').length === 1);
  assert.deepEqual(game.commands('set_remix'), [{ connected: true, done: false }]);
  await game.close();
});

test('the sign-in button is found by its label, else title, else text', async () => {
  const cases = [
    ['aria-label="Save Progress"', false],
    ['title="SAVE PROGRESS to keep your fries"', false],
    ['aria-label="Account menu"', true],
  ];
  for (const [attrs, connected] of cases) {
    const game = await signIn(`?guest=${encodeURIComponent(attrs)}`, false);
    await game.page.evaluate(() => (document.getElementById('save').textContent = 'Continue'));
    await game.check(2);
    await waitFor(() => game.commands('set_remix').length === 1, { what: attrs });
    assert.deepEqual(game.commands('set_remix'), [{ connected, done: false }], attrs);
    await game.close();
  }
});

test('in the connect window a guest is sent to sign in once and the sign-in is reported done, even on a later page', async () => {
  const game = await signIn('?guest', true);
  await game.check(4);
  await waitFor(() => game.commands('set_remix').length === 1);
  assert.deepEqual(game.commands('set_remix'), [{ connected: false, done: false }]);
  assert.equal(await game.page.evaluate(() => [window.clicks, sessionStorage.getItem('vomlar.remixGuest')].join()), '1,1');

  // The sign-in flow lands on a new page of the site in the same tab.
  await game.page.goto(site.url('remix.test', '/g/small-fries'));
  await game.check(2);
  await waitFor(() => game.commands('set_remix').length === 2);
  assert.deepEqual(game.commands('set_remix')[1], { connected: true, done: true });
  assert.deepEqual(game.errors, []);
  await game.close();

  // Signed in from the start: connected, but not a sign-in made here.
  const already = await signIn('', true);
  await already.check(2);
  await waitFor(() => already.commands('set_remix').length === 1);
  assert.deepEqual(already.commands('set_remix'), [{ connected: true, done: false }]);
  await already.close();
});

test('without session storage a connect-window sign-in is never reported done', async () => {
  const game = await signIn('?guest', true, {
    before: ["Object.defineProperty(window, 'sessionStorage', { get() { throw new DOMException('denied', 'SecurityError'); } });"],
  });
  await game.check(2);
  await game.setGuest(false);
  await game.check(2);
  await waitFor(() => game.commands('set_remix').length === 2);
  assert.deepEqual(game.commands('set_remix'), [{ connected: false, done: false }, { connected: true, done: false }]);
  assert.deepEqual(game.errors, []);
  await game.close();
});

// The room watcher in the game frame, reported through GAME_SCRIPT as set_room.
const roomSteps = async (game, frame, steps, closing = () => (window.RemixSDK = { realtime: { room: { code: 'LAST-ONE', peers: [] } } })) => {
  const want = [];
  for (const [setup, expected] of steps) {
    await frame.evaluate(setup);
    await game.page.clock.runFor(1500);
    if (expected !== null) {
      want.push({ code: expected });
      await waitFor(() => game.commands('set_room').length >= want.length, { what: `room ${expected}` });
    }
  }
  // A change after the silent steps proves none of them sent anything.
  await frame.evaluate(closing);
  await game.page.clock.runFor(1500);
  want.push({ code: 'LAST-ONE' });
  await waitFor(() => game.commands('set_room').length >= want.length, { what: 'the closing room' });
  assert.deepEqual(game.commands('set_room'), want);
};

test('Squadron rooms: open below 12 players with the player, closed when full, ended or malformed', async () => {
  const game = await openGame(browser, site.url('sub.remix.test', '/g/squadron'), { scripts: compose('squadron'), clock: T0 });
  const frame = game.frame('x.games.remix.test');
  const room = (r) => `window.RemixSDK = { realtime: { room: ${r} } }`;
  await roomSteps(game, frame, [
    ['delete window.RemixSDK', ''],
    [room("{ code: 'SQ-1', peers: new Array(10).fill({}) }"), 'SQ-1'],
    [room("{ code: 'SQ-1', peers: new Array(10).fill({}) }"), null],
    [room("{ code: 'SQ-1', peers: new Array(11).fill({}) }"), ''],
    [room("{ code: 'SQ-2' }"), 'SQ-2'],
    [room("{ code: 'SQ-2', ended: true }"), ''],
    [room("{ code: 'SQ-3', peers: [] }"), 'SQ-3'],
    [room('{ code: 4321, peers: [] }'), ''],
    [room("{ code: 'SQ-4', get peers() { throw new Error('gone'); } }"), null],
    ['window.RemixSDK = { realtime: null }', null],
  ]);
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('Small Fries rooms are open while the staging lobby is on screen; the bare games host is not watched', async () => {
  const address = `${site.url('remix.test', '/g/small-fries')}?game=${encodeURIComponent(site.url('games.remix.test', '/game'))}`;
  const bare = await openGame(browser, address, { scripts: compose('smallfries'), clock: T0 });
  await bare.page.clock.runFor(4500);
  await bare.page.evaluate(() => window.__vomlarRoom('marker'));
  await waitFor(() => bare.commands('set_room').length === 1);
  assert.deepEqual(bare.commands('set_room'), [{ code: 'marker' }]);
  await bare.close();

  const game = await openGame(browser, site.url('remix.test', '/g/small-fries'), { scripts: compose('smallfries'), clock: T0 });
  const frame = game.frame('x.games.remix.test');
  const lobby = (html) => `document.body.innerHTML = ${JSON.stringify(html)}; window.RemixSDK = { realtime: { room: { code: 'FRY-1', peers: [] } } }`;
  await roomSteps(game, frame, [
    [lobby(''), ''],
    [lobby('<div class="vf-staging-lobby">Waiting for players</div>'), 'FRY-1'],
    [lobby('<div class="vf-staging-lobby" hidden>Waiting</div>'), ''],
    [lobby('<div class="vf-staging-lobby">Waiting</div>'), 'FRY-1'],
    [lobby('<div style="display:none"><div class="vf-staging-lobby">Waiting</div></div>'), ''],
  ], lobby('<div class="vf-staging-lobby">Waiting</div>') + "; RemixSDK.realtime.room.code = 'LAST-ONE'");
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('Small Fries scores: taken when two reads a second apart agree, once per show', async () => {
  const game = await openGame(browser, site.url('remix.test', '/g/small-fries'), { scripts: compose('smallfries'), clock: T0 });
  const frame = game.frame('x.games.remix.test');
  const show = (kicker, score, place) =>
    `document.body.innerHTML = ${JSON.stringify(
      `<section><header><p data-kicker>${kicker}</p></header><div class="card"><b data-score>${score}</b>${place === null ? '' : `<i data-place>${place}</i>`}</div></section>`
    )}`;
  const steps = [
    [show("That's a WRAP!", '1,2', '#3'), null],
    [show("That's a WRAP!", '12,345', '#3'), null],
    [show("That's a WRAP!", '12,345 pts', '#3'), { score: 12345, place: 3 }],
    [show("That's a WRAP!", '12,345', '#3'), null],
    [show("That's a WRAP!", '99,999', '#3'), null],
    ["document.querySelector('section').style.display = 'none'", null],
    [show('Round 2', '500', null), null],
    [show('wrap', '800', null), null],
    [show('wrap', '800', null), { score: 800, place: 0 }],
    ["document.body.innerHTML = ''", null],
    [show('wrap', 'none', '1st'), null],
    [show('wrap', 'none', '1st'), null],
    [show('wrap', '0', '0'), null],
    [show('wrap', '0', '0'), { score: 0, place: 0 }],
  ];
  const want = [];
  for (const [setup, expected] of steps) {
    await frame.evaluate(setup);
    await game.page.clock.runFor(1000);
    if (expected) {
      want.push({ result: expected });
      await waitFor(() => game.commands('report_score').length >= want.length, { what: JSON.stringify(expected) });
    }
  }
  await game.page.evaluate(() => window.top.postMessage({ type: 'vomlar:score', result: { marker: true } }, '*'));
  want.push({ result: { marker: true } });
  await waitFor(() => game.commands('report_score').length >= want.length);
  assert.deepEqual(game.commands('report_score'), want);
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('the room predicates are single function expressions', () => {
  for (const name of ['rooms/squadron.js', 'rooms/smallfries.js']) {
    const predicate = new Function(`return (${staged(name)});`)();
    assert.equal(typeof predicate, 'function', name);
  }
});
