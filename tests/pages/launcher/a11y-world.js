'use strict';
// Shared set-up for the accessibility suites: a small stand-in for the service with something in
// every view (friends with a request and a chat, a leaderboard with the player's own row, names,
// posts), the page signed in or out in desktop or overlay mode, axe-core run inside the page, and
// a helper that puts each view (and each dialog) on screen.
const fs = require('node:fs');
const { before, after } = require('node:test');
const { startPageServer, launchBrowser, openLauncher, makeToken, COMPILED_API, waitUntil } = require('./harness');

const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const WCAG_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'];

const ME = '0x5aa1c3e9f0b2d4c6a8e0f1b3d5c7e9a1b3d5f701';
const BOB = '0x0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b';
const CARA = '0x0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c';
const DAN = '0x0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d';
const EVE = '0x0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e';

const THEME_KEYS = ['vomlar', 'gravepit', 'mlg', 'kawaii', 'hood'];
const PAD_A = 0;

// The service as the page meets it; `world.messages` and `world.incoming` can change mid-test.
function standInService(world) {
  return async (route) => {
    const req = route.request();
    const url = new URL(req.url());
    const path = url.pathname.slice(new URL(COMPILED_API).pathname.length);
    world.requests.push({ method: req.method(), path: path + url.search });
    let body = {};
    let status = 200;
    if (path === '/friends') {
      body = {
        friends: [
          { address: BOB, vomlarName: 'Bob', presence: { app: 'vomlar', game: 'mirelund', room: 'r1' } },
          { address: CARA, name: 'Cara', presence: { app: 'gravepit', state: 'match', mode: 'ffa', map: 'Depot', joinable: true, code: 'm1' } },
          { address: DAN, name: 'Dan', presence: null },
        ],
        incoming: world.incoming,
        outgoing: [{ address: EVE, name: 'Eve' }],
      };
      if (world.friendsAnswer) {
        const a = await world.friendsAnswer(req, body);
        if (a) ({ status, body } = a);
      }
    } else if (path === '/dm') {
      body = url.searchParams.get('with') ? { messages: world.messages } : { unread: world.unread };
      if (req.method() === 'POST') {
        if (world.failSend) {
          status = 500;
          body = { error: 'The message could not be sent.' };
        } else {
          const sent = JSON.parse(req.postData());
          world.messages.push({ from: ME, to: sent.to, text: sent.text, at: world.now });
          body = { ok: true };
        }
      }
    } else if (path === '/identity') {
      if (req.method() === 'POST') {
        const asked = JSON.parse(req.postData());
        world.chosen = { kind: asked.use, name: asked.name };
      }
      body = { chosen: world.chosen, options: { gravepit: ['Kim', 'KimTwo'], eth: 'kim.eth', ron: '', ud: '', address: ME } };
    } else if (path === '/social') {
      if (world.failFeed) return route.abort();
      body = {
        posts: [
          { url: 'https://example.com/p/1', author: { name: 'Ada', handle: 'ada' }, network: 'farcaster', app: 'Warpcast', at: world.now - 90e3, text: 'A new season starts today.' },
          { url: 'https://example.com/p/2', author: { handle: 'zed' }, network: 'lens', app: 'Orb', at: world.now - 3 * 3600e3, text: 'Who is in for a match?' },
          { url: 'https://example.com/p/3', author: { name: 'Mo' }, network: 'zora', at: world.now - 5 * 86400e3, text: 'Minted.' },
        ],
      };
    } else if (path === '/scores') {
      body = {
        top: [
          { rank: 1, name: 'Ada', score: 9100, kills: 40, time: 600, amt: 3, games: 9 },
          { rank: 2, name: 'Kim', me: true, score: 8000, kills: 31, time: 540, amt: 2, games: 4 },
        ],
        me: { rank: 2, score: 8000, kills: 31, time: 540, amt: 2, games: 4 },
      };
    } else if (path === '/playtime') {
      body = { games: { gravepit: { mine: 7200, all: 99000, players: 12 }, moonbase: { mine: 600, all: 5000, players: 3 } } };
    } else if (path === '/lastfm') {
      body = { connected: false };
    } else if (path === '/operators' || path.startsWith('/props')) {
      body = { operators: [], items: [] };
    } else {
      status = 404;
      body = { error: 'Not found' };
    }
    await route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) }).catch(() => {});
  };
}

function newWorld() {
  return {
    requests: [],
    now: Date.now(),
    incoming: [{ address: EVE, name: 'Eve' }],
    unread: {},
    messages: [
      { from: BOB, to: ME, text: 'Up for Mirelund?', at: Date.now() - 600e3 },
      { from: ME, to: BOB, text: 'Sure, open the world.', at: Date.now() - 300e3 },
    ],
    failSend: false,
    failFeed: false,
    friendsAnswer: null,
    chosen: { kind: 'gravepit', name: 'Kim' },
  };
}

// Opens the launcher on the stand-in service; signed in, the kept session restores the player.
async function openWorld(browser, server, { signedIn = true, theme = 'vomlar', mode = 'desktop', viewport, world = newWorld(), clock, answers } = {}) {
  const context = await browser.newContext({ viewport: viewport || { width: 1280, height: 800 } });
  if (clock) await context.clock.install({ time: clock });
  await context.route(COMPILED_API + '/**', standInService(world));
  // Chain endpoints are not part of these suites: they fail fast, as they do offline.
  await context.addInitScript((key) => localStorage.setItem('vomlar.theme', key), theme);
  const session = signedIn ? { value: { address: ME, token: makeToken({ address: ME, exp: Math.floor(Date.now() / 1000) + 86400 }) } } : { value: null };
  const launcher = await openLauncher(browser, server, { mode, context, init: { fn: padStandIn }, answers: { session, games_open: { value: [] }, ...answers } });
  if (signedIn) await waitUntil(() => launcher.page.evaluate(() => !!wallet), 'the kept session');
  return { ...launcher, world };
}

// Runs in the page before its scripts: a controller the test holds buttons on, and a window that
// has the input focus.
function padStandIn() {
  window.__padButtons = [];
  const pad = () => ({
    id: 'Test Pad', index: 0, connected: true, mapping: 'standard', timestamp: performance.now(), axes: [0, 0, 0, 0],
    buttons: Array.from({ length: 17 }, (_, i) => ({ pressed: window.__padButtons.includes(i), touched: false, value: window.__padButtons.includes(i) ? 1 : 0 })),
  });
  Navigator.prototype.getGamepads = () => [pad(), null, null, null];
  Document.prototype.hasFocus = () => true;
}

// One press and release of a controller button, each held until the page has seen it.
async function padPress(page, button) {
  for (const held of [[button], []]) {
    await page.evaluate((b) => { window.__padButtons = b; }, held);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  }
}

// Puts each state the player can reach, signed in or out, on screen in turn and hands it to
// `check(name)`; a dialog is closed again before the next state.
async function eachState(page, signedIn, check) {
  for (const [name, state] of Object.entries(STATES)) {
    if ((state.signedIn && !signedIn) || (state.signedOut && signedIn)) continue;
    await state.put(page, signedIn);
    await check(name);
    if (name === 'confirm box') await page.evaluate(() => window.confirmCancel());
    if (name === 'name picker') await page.keyboard.press('Escape');
  }
}

// Registers the suite's page server and browser; `open(options)` opens the launcher on the
// stand-in service (see openWorld), `browser()` hands out the browser for pages of a test's own.
function worldSuite() {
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
  return { open: (options) => openWorld(browser, server, options), browser: () => browser };
}

async function axe(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  const result = await page.evaluate(
    (tags) => window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] }),
    WCAG_TAGS
  );
  return result.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ') + (n.failureSummary ? ' (' + n.failureSummary.replace(/\s+/g, ' ').slice(0, 160) + ')' : '')).join('; '));
}

const shownFor = (page, selector) => waitUntil(() => page.evaluate((s) => {
  const node = document.querySelector(s);
  return !!node && node.getClientRects().length > 0;
}, selector), selector);

// Each state a player can reach, put on screen; `signedIn` says whether it needs a session.
const STATES = {
  library: { put: async (page) => page.evaluate(() => setGame('gravepit')) },
  highscores: {
    put: async (page) => {
      await page.evaluate(() => { setGame('moonbase'); tab('highscores'); });
      await shownFor(page, '#hs-board table, #hs-board .note');
    },
  },
  characters: { put: async (page) => page.evaluate(() => { setGame('gravepit'); tab('characters'); }) },
  friends: {
    put: async (page, signedIn) => {
      await page.evaluate(() => show('friends'));
      if (!signedIn) return;
      await shownFor(page, '#f-online .fr');
      await page.click('#f-online .fr');
      await shownFor(page, '#chat-log .bubble.me .bubble-at');
    },
  },
  social: { put: async (page) => { await page.evaluate(() => show('social')); await shownFor(page, '#social-feed .post'); } },
  profile: {
    put: async (page, signedIn) => {
      await page.evaluate(() => show('profile'));
      if (signedIn) await shownFor(page, '#p-pick');
    },
  },
  'name picker': {
    signedIn: true,
    put: async (page) => {
      await page.evaluate(() => show('profile'));
      await shownFor(page, '#p-pick');
      await page.click('#p-pick');
      await shownFor(page, '#p-list .pn-used');
    },
  },
  wallet: { put: async (page) => page.evaluate(() => show('wallet')) },
  'connect code': {
    signedOut: true,
    put: async (page) => {
      await page.evaluate(() => { window.open = () => null; });
      await page.click('#wallet-btn');
      await shownFor(page, '#connect-code');
    },
  },
  settings: { put: async (page) => page.evaluate(() => show('settings')) },
  'confirm box': {
    put: async (page) => {
      // The play flow's own question, in the page's language.
      await page.evaluate(() => { confirmBox(t('play.switch-title', { game: 'Mirelund' }), t('play.switch-text', { games: 'GRAVEPIT' }), t('play.switch-yes', { games: 'GRAVEPIT' })); });
      await shownFor(page, '#confirm-yes');
    },
  },
  'on-screen keyboard': {
    signedIn: true,
    put: async (page) => {
      await STATES.friends.put(page, true);
      // The controller's A on a text box opens the keyboard for it.
      await page.focus('#chat-in');
      await padPress(page, PAD_A);
      await shownFor(page, '#osk .osk-key');
    },
  },
};

module.exports = { AXE_SOURCE, WCAG_TAGS, ME, BOB, EVE, THEME_KEYS, PAD_A, STATES, eachState, waitUntil, shownFor, newWorld, openWorld, worldSuite, padPress, axe };
