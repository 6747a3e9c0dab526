'use strict';
// Last.fm against the real vomlar-service and a Last.fm stand-in that checks every call's
// signature: the Settings box in each state, connecting through connect_lastfm and the token
// event (acted on only by the window that asked, which shares the link with every launcher
// window), and the scrobbling loop on a fake clock.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startPageServer, launchBrowser, openLauncher } = require('./harness');
const { SERVICE, GOOD_TOKEN, startLastfm, startRecordsService, signIn, openOnService, advance, until } = require('./records');

let server;
let browser;
let lastfm;
let service;
let bare; // a service with no Last.fm account set up
before(async () => {
  server = await startPageServer();
  browser = await launchBrowser();
  if (!SERVICE) return;
  lastfm = await startLastfm();
  service = await startRecordsService({ lastfm });
  bare = await startRecordsService();
});
after(async () => {
  await browser?.close();
  await server?.close();
  await service?.stop();
  await bare?.stop();
  await lastfm?.close();
});

const box = (page) => page.evaluate(() => ({
  shown: !document.getElementById('s-lastfm-box').hidden,
  status: document.getElementById('s-lastfm-status').textContent,
  on: document.getElementById('s-lastfm-status').classList.contains('on'),
  button: document.getElementById('s-lastfm').textContent,
  note: document.getElementById('s-lastfm-note').hidden ? null : document.getElementById('s-lastfm-note').textContent,
}));
const lastfmPosts = (gate, action) => gate.sent.filter((s) => s.method === 'POST' && s.path === '/lastfm' && (!action || s.body.action === action));

let seeds = 0;
const player = (svc = service) => signIn(svc, 'lastfm-' + ++seeds);

async function settings(launcher) {
  await launcher.page.evaluate(() => show('settings'));
}

describe('the Last.fm box', { skip: !SERVICE && 'VOMLAR_SERVICE names no vomlar-service binary' }, () => {
  it('connects through the window that asked, ignores the token elsewhere and disconnects', async () => {
    const me = await player();
    const START = { connect_lastfm: { value: null } };
    const main = await openOnService(browser, server, service, { player: me, answers: START });
    await settings(main);
    await until(async () => (await box(main.page)).shown, 'the box');
    assert.deepEqual(await box(main.page), { shown: true, status: 'Not connected', on: false, button: 'Connect Last.fm', note: null });

    // A second window of the page that did not start the connection.
    const other = await openOnService(browser, server, service, { player: me, mode: 'overlay' });
    await other.emit('vomlar://overlay-shown', 'tanuki');
    await settings(other);
    await until(async () => (await box(other.page)).shown, 'the box in the other window');

    await main.page.click('#s-lastfm');
    await until(async () => (await main.calls('connect_lastfm')).length === 1, 'connect_lastfm');
    const url = new URL((await main.calls('connect_lastfm'))[0].args.url);
    assert.equal(url.origin + url.pathname, 'https://www.last.fm/api/auth/');
    assert.equal(url.searchParams.get('cb'), 'http://127.0.0.3/lastfm');
    assert.equal((await box(main.page)).status, 'Waiting for Last.fm…');

    await other.emit('vomlar://lastfm-token', GOOD_TOKEN);
    await advance(other, 1000);
    assert.equal(lastfmPosts(other.gate, 'finish').length, 0, 'the window that did not ask stays out');
    assert.equal((await box(other.page)).status, 'Not connected');

    // The native side may announce the same callback twice; the first is traded, the second ignored.
    await main.emit('vomlar://lastfm-token', GOOD_TOKEN);
    await main.emit('vomlar://lastfm-token', GOOD_TOKEN);
    await until(async () => (await box(main.page)).on, 'connected');
    assert.deepEqual(await box(main.page), { shown: true, status: 'Connected as rocker', on: true, button: 'Disconnect', note: null });
    assert.equal(lastfmPosts(main.gate, 'finish').length, 1);
    assert.deepEqual((await service.call('/lastfm', { token: me.token })).json, { configured: true, linked: true, user: 'rocker' });

    // The other window learns of it when its Settings view shows again.
    await settings(other);
    await until(async () => (await box(other.page)).on, 'the other window refreshed');

    await main.page.click('#s-lastfm');
    await until(async () => (await box(main.page)).status === 'Not connected', 'disconnected');
    assert.equal((await box(main.page)).button, 'Connect Last.fm');
    assert.equal((await service.call('/lastfm', { token: me.token })).json.linked, false);
    assert.deepEqual(main.problems, []);
    await main.context.close();
    await other.context.close();
  });

  it('shows why a connection failed and stays usable', async () => {
    const me = await player();
    const main = await openOnService(browser, server, service, { player: me, answers: { connect_lastfm: { value: null } } });
    await settings(main);
    await until(async () => (await box(main.page)).shown, 'the box');
    const cases = [
      // [what, set-up, what the note says afterwards]
      ['Last.fm refuses the token', async () => { await main.emit('vomlar://lastfm-token', 'badtoken'); }, 'Last.fm did not accept that.'],
      ['no token came back', async () => { await main.emit('vomlar://lastfm-token', ''); }, null],
    ];
    for (const [what, after, note] of cases) {
      await main.page.click('#s-lastfm');
      await until(async () => (await box(main.page)).status === 'Waiting for Last.fm…', what + ': waiting');
      const finishes = lastfmPosts(main.gate, 'finish').length;
      await after();
      if (note) await until(async () => (await box(main.page)).note === note, what + ': the note');
      else await advance(main, 1000);
      assert.equal(lastfmPosts(main.gate, 'finish').length, finishes + (note ? 1 : 0), what);
      assert.deepEqual(await box(main.page), { shown: true, status: 'Not connected', on: false, button: 'Connect Last.fm', note }, what);
    }

    await main.answer('connect_lastfm', { reject: 'Not a Last.fm address' });
    await main.page.click('#s-lastfm');
    await until(async () => (await box(main.page)).note === 'Not a Last.fm address', 'the native failure');
    assert.equal((await box(main.page)).status, 'Not connected');
    // The token of the abandoned attempt no longer counts.
    await main.emit('vomlar://lastfm-token', GOOD_TOKEN);
    await advance(main, 1000);
    assert.equal(lastfmPosts(main.gate, 'finish').filter((p) => p.body.token === GOOD_TOKEN).length, 0);

    main.gate.down = true;
    await main.page.click('#s-lastfm');
    await until(async () => (await box(main.page)).note === 'Could not reach the VOMLAR server.', 'the unreachable service');
    main.gate.down = false;
    await main.context.close();
  });

  it('is hidden when signed out, in web mode, and when the service has no Last.fm set up', async () => {
    const signedOut = await openOnService(browser, server, service);
    await settings(signedOut);
    assert.equal((await box(signedOut.page)).shown, false);
    await signedOut.context.close();

    const someone = await player(bare);
    const unconfigured = await openOnService(browser, server, bare, { player: someone });
    await settings(unconfigured);
    await until(() => unconfigured.gate.sent.some((s) => s.path === '/lastfm' && s.outcome === 200), 'the status');
    assert.equal((await box(unconfigured.page)).shown, false);
    await unconfigured.context.close();

    const context = await browser.newContext();
    await context.route('**/api/lastfm', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ configured: true, linked: false, user: '' }) }));
    const web = await openLauncher(browser, server, { context, mode: 'web' });
    await web.page.evaluate(() => { setWallet('0x' + 'ab'.repeat(20), 'a.b'); show('settings'); });
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await box(web.page)).shown, false);
    await context.close();
  });

  it('hides the overlay before Last.fm\'s window opens from it', async () => {
    const me = await player();
    const overlay = await openOnService(browser, server, service, { player: me, mode: 'overlay', answers: { connect_lastfm: { value: null } } });
    await overlay.emit('vomlar://overlay-shown', 'tanuki');
    await settings(overlay);
    await until(async () => (await box(overlay.page)).shown, 'the box');
    await overlay.page.click('#s-lastfm');
    await until(async () => (await overlay.calls('connect_lastfm')).length === 1, 'connect_lastfm');
    const order = (await overlay.calls()).map((c) => c.command).filter((c) => c === 'toggle_overlay' || c === 'connect_lastfm');
    assert.deepEqual(order, ['toggle_overlay', 'connect_lastfm']);
    await overlay.context.close();
  });
});

describe('scrobbling', { skip: !SERVICE && 'VOMLAR_SERVICE names no vomlar-service binary' }, () => {
  // Page time starts an hour back so that scrobbles stamped minutes ahead stay in the service's past.
  const T0 = Date.now() - 3600e3;

  async function linkedPage(answers, mode = 'desktop') {
    const me = await player();
    const linked = await service.call('/lastfm', { token: me.token, body: { action: 'finish', token: GOOD_TOKEN } });
    assert.equal(linked.json.linked, true);
    const page = await openOnService(browser, server, service, { player: me, mode, answers, time: T0 });
    await until(() => page.page.evaluate(() => document.getElementById('s-lastfm-status').textContent === 'Connected as rocker'), 'linked');
    return { me, ...page };
  }

  const calls = (gate) => lastfmPosts(gate).filter((p) => p.body.action === 'nowplaying' || p.body.action === 'scrobble')
    .map((p) => (p.body.action === 'scrobble' ? ['scrobble', p.body.timestamp] : ['nowplaying']));
  const pageNow = (page) => page.evaluate(() => Date.now());

  // Moves the clock a second at a time up to the first check that sees the games, and answers
  // that check's time in whole seconds (a listen starts at the check that first sees its game).
  // The first now-playing goes out at the second check that sees a game, 15 s after the first.
  // The clock moves a second per step, so that check lies within the last second: answers the
  // bounds of the first check's second; within() checks a timestamp against them and answers it.
  async function firstNowPlaying(launcher) {
    for (let i = 0; i < 40; i++) {
      await advance(launcher, 1000);
      if (lastfmPosts(launcher.gate, 'nowplaying').length) {
        const now = await pageNow(launcher.page);
        return [Math.floor((now - 1000) / 1000) - 15, Math.floor(now / 1000) - 15];
      }
    }
    throw new Error('no now-playing within 40 s');
  }
  function within([lo, hi], stamp) {
    assert.ok(stamp >= lo && stamp <= hi, `${stamp} outside the second of the first check [${lo}, ${hi}]`);
    return stamp;
  }

  it('starts when another launcher window links the account, without Settings ever being opened', async () => {
    const me = await player();
    const main = await openOnService(browser, server, service, { player: me, answers: { games_open: { value: ['tanuki'] } }, time: T0 });
    await until(() => main.page.evaluate(() => lastfmLink !== null), 'the link state from the service');
    await advance(main, 40e3);
    assert.deepEqual(calls(main.gate), [], 'not linked yet');

    // The overlay links it: the service takes the token and the native side announces the link.
    assert.equal((await service.call('/lastfm', { token: me.token, body: { action: 'finish', token: GOOD_TOKEN } })).json.linked, true);
    await main.page.evaluate(() => window.__SHELL__.invoke('set_lastfm', { address: wallet, linked: true, user: 'rocker' }));
    await firstNowPlaying(main);
    assert.deepEqual(calls(main.gate), [['nowplaying']]);
    assert.equal(await main.page.evaluate(() => view), 'library');
    await main.context.close();
  });

  it('a game open 9 minutes: now-playing 15-30 s in and again after 4.5 minutes, two scrobbles, no leftover', async () => {
    const main = await linkedPage({ games_open: { value: ['tanuki'] } });
    const opened = await pageNow(main.page);
    const forwarded = lastfm.state.calls.length;
    const first = await firstNowPlaying(main);
    const waited = (await pageNow(main.page)) - opened;
    assert.ok(waited >= 15e3 && waited <= 31e3, 'now playing ' + waited + ' ms after opening');
    assert.deepEqual(calls(main.gate), [['nowplaying']]);
    const track = lastfmPosts(main.gate, 'nowplaying')[0].body;
    assert.deepEqual(track, { action: 'nowplaying', artist: 'Tanuki Sunset', album: 'Tanuki Sunset', track: 'Soundtrack' });

    await advance(main, 9 * 60e3 - 16e3, 15e3);
    await main.answer('games_open', { value: [] });
    await advance(main, 15e3, 15e3);
    await advance(main, 120e3, 15e3);
    const seen = within(first, lastfmPosts(main.gate, 'scrobble')[0].body.timestamp);
    assert.deepEqual(calls(main.gate), [['nowplaying'], ['scrobble', seen], ['nowplaying'], ['scrobble', seen + 240]]);
    // The service passed each on to Last.fm, signed.
    const sent = lastfm.state.calls.slice(forwarded);
    assert.deepEqual(sent.map((c) => [c.method, c.timestamp || null, c.artist, c.track]), [
      ['track.updateNowPlaying', null, 'Tanuki Sunset', 'Soundtrack'],
      ['track.scrobble', String(seen), 'Tanuki Sunset', 'Soundtrack'],
      ['track.updateNowPlaying', null, 'Tanuki Sunset', 'Soundtrack'],
      ['track.scrobble', String(seen + 240), 'Tanuki Sunset', 'Soundtrack'],
    ]);
    assert.equal(lastfm.state.unsigned, 0);
    await main.context.close();
  });

  it('a game open 6 minutes gets its leftover scrobble at closing; two games keep their own listens', async () => {
    const main = await linkedPage({ games_open: { value: ['tanuki', 'mars', 'gravepit'] } });
    const first = await firstNowPlaying(main);
    await advance(main, 345e3, 15e3);
    await main.answer('games_open', { value: ['mars'] });
    await advance(main, 15e3, 15e3);
    const posts = lastfmPosts(main.gate).filter((p) => p.body.action === 'scrobble');
    const of = (name) => posts.filter((p) => p.body.artist === name).map((p) => p.body.timestamp);
    const seen = within(first, of('Tanuki Sunset')[0]);
    assert.deepEqual(of('Tanuki Sunset'), [seen, seen + 240]);
    assert.deepEqual(of('Mars Roadster Rush'), [seen]);
    assert.deepEqual(of('GRAVEPIT'), []);
    assert.equal(lastfmPosts(main.gate).filter((p) => p.body.artist === 'GRAVEPIT').length, 0);
    await main.context.close();
  });

  it('after a long pause scrobbles one stretch per check', async () => {
    const main = await linkedPage({ games_open: { value: ['terra'] } });
    const first = await firstNowPlaying(main);
    // Signed out for 20 minutes: nothing goes out, the listen is kept.
    const token = await main.page.evaluate(() => token);
    await main.page.evaluate(() => setWallet(null));
    await advance(main, 20 * 60e3, 60e3);
    assert.deepEqual(lastfmPosts(main.gate, 'scrobble'), []);
    await main.page.evaluate(([a, t]) => setWallet(a, t), [main.me.address, token]);
    await until(() => main.page.evaluate(() => document.getElementById('s-lastfm-status').textContent === 'Connected as rocker'), 'linked again');
    for (let check = 1; check <= 3; check++) {
      await advance(main, 15e3, 15e3);
      await until(() => lastfmPosts(main.gate, 'scrobble').length === check, 'check ' + check);
    }
    const seen = within(first, lastfmPosts(main.gate, 'scrobble')[0].body.timestamp);
    assert.deepEqual(lastfmPosts(main.gate, 'scrobble').map((p) => p.body.timestamp), [seen, seen + 240, seen + 480]);
    await main.context.close();
  });

  it('stops when Last.fm drops the link and shows the box disconnected', async () => {
    const main = await linkedPage({ games_open: { value: ['tanuki'] } });
    lastfm.state.revoked = true;
    try {
      await advance(main, 30e3, 15e3);
      await until(async () => (await box(main.page)).status === 'Not connected', 'the lost link');
      const sent = lastfmPosts(main.gate).length;
      await advance(main, 300e3, 15e3);
      assert.equal(lastfmPosts(main.gate).length, sent, 'nothing more goes out');
    } finally {
      lastfm.state.revoked = false;
    }
    await main.context.close();
  });

  it('never scrobbles from the overlay', async () => {
    const overlay = await linkedPage({ games_open: { value: ['tanuki'] } }, 'overlay');
    await advance(overlay, 600e3, 15e3);
    assert.deepEqual(calls(overlay.gate), []);
    await overlay.context.close();
  });
});
