'use strict';
// The push channel of the launcher page against a stand-in service: a hint does what the timers
// do, at once and with the same requests; a message hint reloads the open chat; a dropped stream
// leaves the page on its timers and comes back later; a refused token stops it until the next
// sign-in; the main window (never the overlay) asks for desktop notifications of what changed.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startPageServer, launchBrowser, openLauncher, COMPILED_API, waitUntil, pauseClock, scriptsReady } = require('./harness');

const settle = (ms = 400) => new Promise((r) => setTimeout(r, ms));

const ME = '0x' + '1'.repeat(40);
const ADA = '0x' + 'a'.repeat(40);
const BEA = '0x' + 'b'.repeat(40);
const CY = '0x' + 'c'.repeat(40);

const frame = (event, data) => 'event: ' + event + '\ndata: ' + JSON.stringify(data) + '\n\n';

// A stand-in service: the friends snapshot and chats are the test's to change. Stream
// connection n is answered by `streams[n]` when the test set one (a text sent whole, after
// which the stream ends; or {status} for a refusal); otherwise it is held open and silent until
// the test pushes frames into it with `push`, after which it ends as a dropped stream would.
function world() {
  const state = {
    friends: [{ address: ADA, vomlarName: 'Ada', presence: { app: 'vomlar', game: '', room: '' } }],
    incoming: [],
    outgoing: [],
    chats: { [ADA]: [] },
    unread: {},
    streams: [],
  };
  const log = [];
  const connections = [];
  const held = [];
  const answer = (path) => {
    if (path === '/dm') return { unread: state.unread };
    if (path.startsWith('/dm?with=')) return { messages: state.chats[decodeURIComponent(path.slice(9))] || [] };
    return { friends: state.friends, incoming: state.incoming, outgoing: state.outgoing };
  };
  const sse = (body) => ({ status: 200, headers: { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' }, body });
  async function attach(p) {
    await p.page.route(COMPILED_API + '/**', async (route) => {
      const req = route.request();
      const url = new URL(req.url());
      const path = url.pathname.replace(/^\/api/, '') + url.search;
      if (path === '/events') {
        const n = connections.length;
        connections.push({ at: Date.now(), auth: req.headers().authorization });
        const script = state.streams[n];
        if (script === undefined) return void held.push(route);
        if (typeof script === 'object') {
          return route.fulfill({ status: script.status, contentType: 'application/json', body: JSON.stringify({ error: 'Not signed in' }) });
        }
        return route.fulfill(sse(script));
      }
      log.push(req.method() + ' ' + path);
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer(path)) });
    });
  }
  // Into the newest stream: older held ones were closed by the page itself.
  async function push(body) {
    await waitUntil(() => held.length, 'a stream to push into');
    const route = held[held.length - 1];
    held.length = 0;
    await route.fulfill(sse(body)).catch(() => {});
  }
  return { state, log, connections, attach, push };
}

const session = (tok) => ({ session: { address: ME, token: tok, career: 'c' }, name: '', nameRevision: 1, lastfm: null });

describe('push channel of the launcher page', () => {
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

  // The page opens signed out, the stand-in is attached, then the player signs in: so every
  // stream and every request of the session is seen.
  async function open(w, { mode = 'desktop', clock = false, answers = {} } = {}) {
    let context;
    if (clock) {
      context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      await context.clock.install({ time: Date.now() });
    }
    const p = await openLauncher(browser, server, { mode, context, answers: { session: { value: null }, games_open: { value: [] }, ...answers } });
    await w.attach(p);
    // A paused clock: the page's timers run only when the test moves it, so whatever happens
    // meanwhile is the hints' doing.
    if (clock) await pauseClock(p.page, 1000);
    await signIn(p, 'tok-1.sig');
    return p;
  }
  async function signIn(p, tok) {
    await p.answer('session', { value: session(tok).session });
    await p.emit('vomlar://shared', session(tok));
  }
  const lists = (log, from) => log.slice(from).filter((e) => e === 'POST /friends' || e === 'GET /friends').length;

  it('runs the same refresh for a hint as for the timer, and reloads the open chat for its message', async () => {
    const w = world();
    const p = await open(w, { clock: true });
    try {
      await p.page.click('#nav-friends');
      await p.page.click('.fr:has-text("Ada")');
      await waitUntil(() => w.log.includes('GET /dm?with=' + encodeURIComponent(ADA)), 'the chat load');
      await waitUntil(() => w.connections.length === 1, 'the stream');
      await settle();
      // The list's requests; the chat's own reloads every 3 s are not part of it.
      const list = (from) => w.log.slice(from).filter((e) => / \/(friends|dm)$/.test(e));

      let from = w.log.length;
      await p.page.clock.runFor(15500); // the list's tick while the Friends view is on screen
      await waitUntil(() => list(from).includes('GET /dm'), 'the tick');
      await settle();
      const byTimer = list(from);
      assert.deepEqual(byTimer, ['POST /friends', 'GET /dm']);

      from = w.log.length;
      await w.push(frame('hint', { kind: 'presence', from: ADA }));
      await waitUntil(() => list(from).includes('GET /dm'), 'the hint\'s refresh');
      await settle();
      assert.deepEqual(list(from), byTimer, 'a hint asks exactly what the tick asks');

      // A message from Ada while her chat is open: the chat reloads at once, and the list.
      w.state.chats[ADA] = [{ from: ADA, text: 'hello there', at: Date.now() }];
      await p.page.clock.runFor(1500); // the reconnection after the pushed stream ended
      await waitUntil(() => w.connections.length === 2, 'the stream back');
      from = w.log.length;
      await w.push(frame('hint', { kind: 'message', from: ADA, text: 'hello there' }));
      await waitUntil(async () => (await p.page.textContent('#chat-log')).includes('hello there'), 'the new message in the chat');
      await waitUntil(() => list(from).includes('GET /dm'), 'the list\'s refresh');
      assert.ok(w.log.slice(from).includes('GET /dm?with=' + encodeURIComponent(ADA)));
      assert.deepEqual(p.problems, []);
    } finally {
      await p.context.close();
    }
  });

  it('refreshes the list for each kind of hint that changes it, and ignores the rest', async () => {
    const cases = [
      { hint: { kind: 'request', from: BEA }, refreshes: true },
      { hint: { kind: 'friends', from: BEA }, refreshes: true },
      { hint: { kind: 'presence', from: ADA }, refreshes: true },
      { hint: { kind: 'resync' }, refreshes: true },
      { hint: { kind: 'message', from: ADA, text: 'hi' }, refreshes: true },
      { hint: { kind: 'weather', from: ADA }, refreshes: false },
      { hint: { kind: 'results' }, refreshes: false },
      { hint: ['not', 'an', 'object'], refreshes: false },
    ];
    const w = world();
    const p = await open(w, { clock: true });
    try {
      for (const c of cases) {
        await waitUntil(() => w.connections.length > cases.indexOf(c), 'the stream for ' + JSON.stringify(c.hint));
        await settle();
        const from = w.log.length;
        await w.push(frame('hint', c.hint));
        await settle(1000);
        assert.equal(lists(w.log, from) > 0, c.refreshes, JSON.stringify(c.hint) + ': ' + w.log.slice(from).join(', '));
        // The stream ended after the hint: jump past the backoff, which doubles each time.
        await p.page.clock.runFor(Math.min(2 ** cases.indexOf(c), 60) * 1400);
      }
      assert.deepEqual(p.problems, []);
    } finally {
      await p.context.close();
    }
  });

  it('falls back to the timers when the stream drops, reconnects with growing waits, and stops on 401 until the next sign-in', async () => {
    const w = world();
    w.state.streams = ['', '', { status: 401 }];
    const p = await open(w);
    try {
      await waitUntil(() => w.connections.length === 3, 'two reconnections', 20000);
      // About 1 s, then about 2 s, each within ±30 %.
      const [a, b, c] = w.connections.map((x) => x.at);
      assert.ok(b - a >= 650, 'first retry after ' + (b - a) + ' ms');
      assert.ok(c - b >= 1350, 'second retry after ' + (c - b) + ' ms');
      assert.equal(w.connections[0].auth, 'Bearer tok-1.sig');
      // Refused: no more tries, while the page still refreshes as it always did.
      await settle(6000);
      assert.equal(w.connections.length, 3);
      const from = w.log.length;
      await p.page.click('#nav-friends');
      await waitUntil(() => w.log.slice(from).includes('GET /dm'), 'the view\'s refresh without a channel');
      assert.equal(await p.page.isVisible('.fr:has-text("Ada")'), true);

      // A new sign-in opens a fresh stream with the new token.
      await signIn(p, 'tok-2.sig');
      await waitUntil(() => w.connections.length === 4, 'the stream of the new session');
      assert.equal(w.connections[3].auth, 'Bearer tok-2.sig');
      // Signing out closes it and opens none.
      await p.page.click('#logout-btn');
      await settle(2500);
      assert.equal(w.connections.length, 4);
      assert.deepEqual(p.problems, []);
    } finally {
      await p.context.close();
    }
  });

  it('gives up a stream that stays silent for 75 s and opens another', async () => {
    const w = world();
    const p = await open(w, { clock: true });
    try {
      await waitUntil(() => w.connections.length === 1, 'the stream');
      await p.page.clock.runFor(74000);
      await settle();
      assert.equal(w.connections.length, 1, 'still listening after 74 s of silence');
      await p.page.clock.runFor(1000); // past 75 s: the page gives the stream up
      await settle();
      await p.page.clock.runFor(1400); // past the first retry's wait
      await waitUntil(() => w.connections.length === 2, 'a new stream after the silence');
      assert.deepEqual(p.problems, []);
    } finally {
      await p.context.close();
    }
  });

  it('keeps the overlay\'s stream only while the overlay is on screen, and the overlay never asks for notifications', async () => {
    const w = world();
    const p = await open(w, { mode: 'overlay', clock: true });
    try {
      await settle(1500);
      assert.equal(w.connections.length, 0, 'a hidden overlay opens no stream');
      await p.emit('vomlar://overlay-shown', 'mars');
      await waitUntil(() => w.connections.length === 1, 'the stream once shown');
      await waitUntil(() => w.log.filter((e) => e === 'GET /dm').length === 1, 'the refresh of the first showing');
      await p.emit('vomlar://overlay-hidden', null);
      await p.emit('vomlar://overlay-shown', 'mars');
      await waitUntil(() => w.connections.length === 2, 'a fresh stream after hiding and showing');
      await waitUntil(() => w.log.filter((e) => e === 'GET /dm').length === 2, 'the refresh of each showing');
      await settle();
      const from = w.log.length;
      w.state.incoming = [{ address: BEA, vomlarName: 'Bea' }];
      await w.push(frame('hint', { kind: 'request', from: BEA }) + frame('hint', { kind: 'message', from: ADA, text: 'psst' }));
      await waitUntil(() => lists(w.log, from) > 0, 'the hint\'s refresh');
      await settle(800);
      assert.deepEqual(await p.calls('notify'), []);
      assert.deepEqual(w.log.filter((e) => e === 'POST /friends'), [], 'the overlay sends no presence');
      assert.deepEqual(p.problems, []);
    } finally {
      await p.context.close();
    }
  });

  it('asks for a notification of a message, a new request and a friend whose lobby opened, and a click opens each', async () => {
    const w = world();
    w.state.friends.push({ address: CY, name: 'Cy', presence: { app: 'vomlar', game: 'smallfries', room: '' } });
    w.state.streams = [frame('ready', {})];
    const p = await open(w);
    try {
      await waitUntil(() => w.connections.length === 2, 'the catch-up stream, then one held open');
      await settle();
      assert.deepEqual(await p.calls('notify'), [], 'a catch-up raises nothing');

      w.state.incoming = [{ address: BEA, vomlarName: 'Bea' }];
      w.state.friends[1].presence = { app: 'vomlar', game: 'smallfries', room: 'ROOM1' };
      await w.push(frame('hint', { kind: 'request', from: BEA }) + frame('hint', { kind: 'presence', from: CY })
        + frame('hint', { kind: 'message', from: ADA, text: 'are you there?' }));
      await waitUntil(async () => (await p.calls('notify')).length >= 3, 'three notifications');
      await settle(1000);
      const asked = (await p.calls('notify')).map((c) => c.args).sort((x, y) => x.kind.localeCompare(y.kind));
      assert.deepEqual(asked, [
        { kind: 'match', friend: CY, title: 'Cy', body: 'Playing Small Fries · Lobby open' },
        { kind: 'message', friend: ADA, title: 'Ada', body: 'are you there?' },
        { kind: 'request', friend: BEA, title: 'Bea', body: 'Bea wants to be friends' },
      ]);

      // The player clicks them: the chat, then the request's Accept button.
      await p.emit('vomlar://notification', { kind: 'message', friend: ADA });
      await waitUntil(() => p.page.evaluate(() => view === 'friends' && document.querySelector('.fr[aria-current="true"]')?.textContent.includes('Ada')), 'Ada\'s chat');
      await waitUntil(() => w.log.includes('GET /dm?with=' + encodeURIComponent(ADA)), 'the chat load');
      await p.page.click('#nav-library');
      await p.emit('vomlar://notification', { kind: 'request', friend: BEA });
      await waitUntil(() => p.page.evaluate(() => view === 'friends' && document.activeElement?.dataset.focus === 'accept:' + '0x' + 'b'.repeat(40)), 'the focus on Accept');
      assert.deepEqual(p.problems, []);
    } finally {
      await p.context.close();
    }
  });

  it('in web mode raises the browser\'s notifications once allowed, only while the tab is in the background, once a minute per friend', async () => {
    const state = { friends: [{ address: ADA, vomlarName: 'Ada', presence: { app: 'vomlar', game: '', room: '' } }], incoming: [] };
    const streams = []; // each: resolve(body) of a stream the page holds open
    const web = await startPageServer({
      api: (path) => {
        if (path === '/events') return new Promise((resolve) => streams.push((body) => resolve({ body })));
        if (path === '/dm') return { body: { unread: {} } };
        if (path.startsWith('/dm')) return { body: { messages: [] } };
        return { body: { friends: state.friends, incoming: state.incoming, outgoing: [] } };
      },
    });
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    // The browser's notifications as the test sees them: the permission the player gives, each
    // one shown, and whether the tab is in front.
    await context.addInitScript(([me, tok]) => {
      localStorage.setItem('vomlar.session', JSON.stringify({ token: tok, address: me, exp: Date.now() + 3600e3 }));
      window.__front = true;
      document.hasFocus = () => window.__front;
      window.__shown = [];
      window.Notification = class {
        static permission = 'default';
        static async requestPermission() {
          window.Notification.permission = 'granted';
          return 'granted';
        }
        constructor(title, options) {
          this.title = title;
          this.body = options.body;
          window.__shown.push(this);
        }
        close() {}
      };
    }, [ME, 'tok-web.sig']);
    const page = await context.newPage();
    try {
      await page.goto(web.url);
      await scriptsReady(page);
      const shown = () => page.evaluate(() => window.__shown.map((n) => [n.title, n.body]));
      const push = async (body) => {
        await waitUntil(() => streams.length, 'a stream');
        streams.splice(0).pop()(body);
      };
      // Off until the player turns it on and the browser allows it.
      await page.click('#nav-settings');
      assert.equal(await page.getAttribute('#s-notify [data-on="false"]', 'aria-pressed'), 'true');
      await push(frame('hint', { kind: 'message', from: ADA, text: 'before you allowed it' }));
      await page.click('#s-notify [data-on="true"]');
      await waitUntil(() => page.evaluate(() => localStorage.getItem('vomlar.notifications') === 'on'), 'the choice kept');
      assert.deepEqual(await shown(), []);

      // In front: nothing. In the background: the message, then not again within the minute.
      await push(frame('hint', { kind: 'message', from: ADA, text: 'in front' }));
      await settle(1500);
      assert.deepEqual(await shown(), []);
      await page.evaluate(() => { window.__front = false; });
      await push(frame('hint', { kind: 'message', from: ADA, text: 'now?' }));
      await waitUntil(async () => (await shown()).length === 1, 'the notification');
      state.incoming = [{ address: BEA, vomlarName: 'Bea' }];
      await push(frame('hint', { kind: 'message', from: ADA, text: 'again' }) + frame('hint', { kind: 'request', from: BEA }));
      await waitUntil(async () => (await shown()).length === 2, 'the request');
      assert.deepEqual(await shown(), [['Ada', 'now?'], ['Bea', 'Bea wants to be friends']]);

      // A click brings the tab to the chat.
      await page.evaluate(() => window.__shown[0].onclick());
      await waitUntil(() => page.evaluate(() => view === 'friends' && document.querySelector('.fr[aria-current="true"]')?.textContent.includes('Ada')), 'Ada\'s chat');

      // Switched off: a request from Cy shows in the list and raises nothing.
      await page.click('#nav-settings');
      await page.click('#s-notify [data-on="false"]');
      state.incoming = [...state.incoming, { address: CY, vomlarName: 'Cy' }];
      await push(frame('hint', { kind: 'request', from: CY }));
      await waitUntil(() => page.evaluate(() => document.getElementById('f-requests').textContent.includes('Cy wants to be friends')), 'Cy\'s request in the list');
      await settle();
      assert.equal((await shown()).length, 2);
    } finally {
      await context.close();
      for (const end of streams.splice(0)) end('');
      await web.close();
    }
  });

  it('keeps the Settings switch on the native side in desktop mode', async () => {
    const w = world();
    const p = await open(w, { answers: { get_settings: { value: { fullscreen: false, remix: false, notifications: false } } } });
    try {
      await p.page.click('#nav-settings');
      const pressed = () => p.page.evaluate(() => [...document.querySelectorAll('#s-notify [data-on]')].map((b) => [b.textContent, b.getAttribute('aria-pressed')]));
      await waitUntil(async () => (await pressed())[1][1] === 'true', 'the stored Off');
      await p.page.click('#s-notify [data-on="true"]');
      assert.deepEqual(await pressed(), [['On', 'true'], ['Off', 'false']]);
      await p.page.click('#s-notify [data-on="false"]');
      assert.deepEqual((await p.calls('set_notifications')).map((c) => c.args), [{ on: true }, { on: false }]);
      assert.deepEqual(p.problems, []);
    } finally {
      await p.context.close();
    }
  });
});

// The channel for real: web mode served by vomlar-service, whose /api/events the page reads as a
// stream. The page's clock stands still, so no timer of the page can be what shows the changes.
const { SERVICE, makeWallet, startUpstreams, startService, api, signInDirect, befriend } = require('./friends-world');

describe('push channel on vomlar-service', { skip: !SERVICE && 'VOMLAR_SERVICE names no vomlar-service binary' }, () => {
  let upstreams;
  let service;
  let browser;
  const alpha = makeWallet('push-alpha');
  const bravo = makeWallet('push-bravo');
  const charlie = makeWallet('push-charlie');
  before(async () => {
    upstreams = await startUpstreams();
    upstreams.state.roster = [
      { chain: 'robinhood', tokenId: 1, name: 'Alpha', owner: alpha.address },
      { chain: 'robinhood', tokenId: 2, name: 'Bravo', owner: bravo.address },
      { chain: 'robinhood', tokenId: 3, name: 'Charlie', owner: charlie.address },
    ];
    service = await startService(upstreams);
    browser = await launchBrowser();
    for (const player of [alpha, bravo, charlie]) player.token = await signInDirect(service, player);
    await befriend(service, alpha, bravo);
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
    await upstreams?.close();
  });

  it('shows a friend\'s message in the open chat and a new request in the list as they happen', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.clock.install({ time: Date.now() });
    await context.addInitScript(([address, token]) => {
      localStorage.setItem('vomlar.session', JSON.stringify({ token, address, exp: Date.now() + 3600e3 }));
    }, [bravo.address, bravo.token]);
    const page = await context.newPage();
    const streams = [];
    page.on('response', (res) => {
      if (new URL(res.url()).pathname === '/api/events') streams.push(res.status());
    });
    try {
      await page.goto(service.origin + '/app/');
      await scriptsReady(page);
      await page.click('#nav-friends');
      await page.click('.fr:has-text("Alpha")');
      await waitUntil(() => page.evaluate(() => document.getElementById('chat-log').textContent.includes('No messages yet')), 'the empty chat');
      await waitUntil(() => streams.includes(200), 'the stream');
      await pauseClock(page, 1000);

      const sent = await api(service, '/dm', { token: alpha.token, body: { to: bravo.address, text: 'live from Alpha' } });
      assert.equal(sent.status, 200);
      await waitUntil(() => page.evaluate(() => document.getElementById('chat-log').textContent.includes('live from Alpha')), 'the message in the open chat');

      const asked = await api(service, '/friends', { token: charlie.token, body: { action: 'request', target: bravo.address } });
      assert.equal(asked.status, 200);
      await waitUntil(() => page.evaluate(() => document.getElementById('f-requests').textContent.includes('Charlie wants to be friends')), 'the request in the list');
      assert.deepEqual(streams, [200], 'one stream all along');
    } finally {
      await context.close();
    }
  });
});
