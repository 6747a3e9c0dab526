'use strict';
// Leaderboards against the real vomlar-service: results the native side keeps go up from the main
// window under the wallet that earned them (a result heard signed out under the next sign-in), the
// overlay never posts, the boards draw the service's rows and the player's own best, and bad
// results, a failing service, a lost answer or a refused session lose nothing and count nothing twice.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startPageServer, launchBrowser } = require('./harness');
const { SERVICE, startRecordsService, signIn, openOnService, advance, until } = require('./records');

let server;
let browser;
let service;
before(async () => {
  if (!SERVICE) return;
  server = await startPageServer();
  browser = await launchBrowser();
  service = await startRecordsService();
});
after(async () => {
  await browser?.close();
  await server?.close();
  await service?.stop();
});

const board = (page) => page.evaluate(() => ({
  note: document.getElementById('hs-note').textContent,
  paragraphs: [...document.querySelectorAll('#hs-board > p')].map((p) => p.textContent),
  head: [...document.querySelectorAll('#hs-board table.lb thead th')].map((c) => c.textContent),
  rows: [...document.querySelectorAll('#hs-board table.lb tbody tr')].map((r) => [r.className, ...[...r.cells].map((c) => c.textContent)]),
}));

const scorePosts = (gate) => gate.sent.filter((s) => s.method === 'POST' && s.path === '/scores');
const withoutId = ({ id, ...rest }) => rest;

// Signs in as the native side does it: the session is written there and announced to the page.
function signInNatively(launcher, who) {
  return launcher.page.evaluate(
    ([a, t]) => window.__SHELL__.invoke('set_session', { token: t, address: a, career: a, expiresAt: Date.now() + 3600e3 }),
    [who.address, who.token]
  );
}
const signOutNatively = (launcher) => launcher.page.evaluate(() => window.__SHELL__.invoke('clear_session', {}));

async function openBoard(launcher, key) {
  await launcher.page.evaluate((k) => { setGame(k); tab('highscores'); }, key);
}

let seeds = 0;
const player = () => signIn(service, 'scores-' + ++seeds);

describe('leaderboards', { skip: !SERVICE && 'VOMLAR_SERVICE names no vomlar-service binary' }, () => {
  it('keeps a result heard while signed out and posts it once after sign-in; the board then shows it', async () => {
    const me = await player();
    const main = await openOnService(browser, server, service);
    await openBoard(main, 'tanuki');
    await until(async () => (await board(main.page)).paragraphs[0] === 'No scores yet. Play while signed in to VOMLAR to be the first.', 'the empty board');
    assert.deepEqual(await board(main.page), {
      note: 'Your high score, while signed in to VOMLAR. A run that beats it goes up as it ends.',
      paragraphs: ['No scores yet. Play while signed in to VOMLAR to be the first.', 'Connect your wallet in VOMLAR to get your scores on the leaderboard.'],
      head: [],
      rows: [],
    });

    const kept = await main.report({ amt: 0, game: 'tanuki', kills: 0, place: 0, score: 4321, time: 0 });
    // Hours may pass: the result waits, and nothing goes up meanwhile.
    await advance(main, 3 * 3600e3, 600e3);
    assert.equal(scorePosts(main.gate).length, 0);

    await signInNatively(main, me);
    await until(() => scorePosts(main.gate).length === 1 && scorePosts(main.gate)[0].outcome === 200, 'the waiting result to go up');
    assert.deepEqual(scorePosts(main.gate)[0].body, { game: 'tanuki', id: kept.id, score: 4321, kills: 0, time: 0, amt: 0, place: 0 });
    // The page settles the result once the answer reaches it, a moment after the service sent it.
    await until(async () => (await main.native()).results.length === 0, 'taken by the service, it no longer waits');
    assert.equal(scorePosts(main.gate)[0].auth, 'Bearer ' + me.token);

    const held = await service.call('/scores?game=tanuki', { token: me.token });
    assert.equal(held.json.me.score, 4321);
    assert.equal(held.json.me.games, 1);
    await until(async () => (await board(main.page)).rows.length === 1, 'the board with the new best');
    const drawn = await board(main.page);
    assert.deepEqual(drawn.head, ['#', 'Player', 'Score']);
    assert.deepEqual(drawn.rows, [['me', '1', held.json.top[0].name, '4,321']]);
    assert.deepEqual(drawn.paragraphs, [], 'no own-best line while the player is among the rows');

    await advance(main, 120e3, 30e3);
    assert.equal(scorePosts(main.gate).length, 1, 'posted exactly once');
    assert.deepEqual(main.problems, []);
    await main.context.close();
  });

  it('never posts from the overlay window', async () => {
    const me = await player();
    const overlay = await openOnService(browser, server, service, { mode: 'overlay', player: me });
    await until(() => overlay.page.evaluate(() => wallet !== null), 'the overlay signed in');
    await overlay.report({ amt: 0, game: 'tanuki', kills: 0, place: 0, score: 99, time: 0 });
    await advance(overlay, 90e3, 15e3);
    assert.equal(scorePosts(overlay.gate).length, 0);
    assert.equal((await service.call('/scores?game=tanuki', { token: me.token })).json.me, undefined);
    await overlay.context.close();
  });

  it('draws each board\'s columns and notes from the service\'s rows', async () => {
    const runner = await player();
    const shower = await player();
    await service.call('/scores', { token: runner.token, body: { game: 'moonbase', score: 15300, kills: 42, time: 125, amt: 7, place: 0 } });
    await service.call('/scores', { token: runner.token, body: { game: 'moonbase', score: 200, kills: 1, time: 9, amt: 0, place: 0 } });
    await service.call('/scores', { token: shower.token, body: { game: 'smallfries', score: 880, kills: 0, time: 0, amt: 0, place: 0 } });
    await service.call('/scores', { token: runner.token, body: { game: 'smallfries', score: 1200, kills: 0, time: 0, amt: 0, place: 2 } });

    const main = await openOnService(browser, server, service, { player: shower });
    await until(() => main.page.evaluate(() => wallet !== null), 'signed in');
    const names = Object.fromEntries((await service.call('/scores?game=smallfries')).json.top.map((r) => [r.score, r.name]));

    await openBoard(main, 'moonbase');
    await until(async () => (await board(main.page)).rows.length === 1, 'the Moonbase board');
    assert.deepEqual(await board(main.page), {
      note: 'Every run you finish while signed in to VOMLAR. Your best run counts: the highest score, then the longest time survived.',
      head: ['#', 'Player', 'Score', 'Kills', 'Time', 'AMTs', 'Runs'],
      rows: [['', '1', names[1200], '15,300', '42', '2:05', '7', '2']],
      paragraphs: ['Your scores show up here once you play.'],
    });

    // Switching to another board keeps the tab and loads that board.
    await main.page.evaluate(() => setGame('smallfries'));
    await until(async () => (await board(main.page)).rows.length === 2, 'the Small Fries board');
    assert.deepEqual(await board(main.page), {
      note: 'Your final score after the three rounds of a show, while signed in to VOMLAR. Your best show counts.',
      head: ['#', 'Player', 'Score', 'Place', 'Shows'],
      rows: [['', '1', names[1200], '1,200', '#2', '1'], ['me', '2', names[880], '880', '-', '1']],
      paragraphs: [],
    });
    await main.context.close();
  });

  it('tells the player their best and rank when it is below the rows shown', async () => {
    const me = await player();
    const others = await Promise.all(Array.from({ length: 11 }, () => player()));
    for (const [i, other] of others.entries()) {
      await service.call('/scores', { token: other.token, body: { game: 'tanuki', score: 100000 + i, kills: 0, time: 0, amt: 0, place: 0 } });
    }
    await service.call('/scores', { token: me.token, body: { game: 'tanuki', score: 1234, kills: 0, time: 0, amt: 0, place: 0 } });
    const answer = (await service.call('/scores?game=tanuki', { token: me.token })).json;
    assert.ok(!answer.top.some((r) => r.me), 'the player is outside the rows');

    const main = await openOnService(browser, server, service, { player: me });
    await until(() => main.page.evaluate(() => wallet !== null), 'signed in');
    await openBoard(main, 'tanuki');
    await until(async () => (await board(main.page)).rows.length === answer.top.length, 'the board');
    const drawn = await board(main.page);
    assert.deepEqual(drawn.paragraphs, ['Your best: 1,234 points (#' + answer.me.rank + ').']);
    assert.ok(answer.me.rank > answer.top.length);
    await main.context.close();
  });

  it('posts the whole numbers of odd results, drops results that are not for a board, and drops one the service refuses for good', async () => {
    const me = await player();
    const main = await openOnService(browser, server, service, { player: me });
    await until(() => main.page.evaluate(() => wallet !== null), 'signed in');
    const cases = [
      // [payload, what goes up (null: nothing)]
      [{ game: 'moonbase', score: 'lots', kills: -4, time: 61.9, amt: null, place: NaN }, { game: 'moonbase', score: 0, kills: 0, time: 61, amt: 0, place: 0 }],
      [{ game: 'moonbase' }, { game: 'moonbase', score: 0, kills: 0, time: 0, amt: 0, place: 0 }],
      [{ game: 'smallfries', score: 12.7, place: 3 }, { game: 'smallfries', score: 12, kills: 0, time: 0, amt: 0, place: 3 }],
      [{ game: 'terra', score: 10 }, null],
      [{ score: 10 }, null],
      [null, null],
      [[{ game: 'tanuki', score: 1 }], null],
      ['tanuki', null],
    ];
    for (const [payload, expected] of cases) {
      const before = scorePosts(main.gate).length;
      await main.report(payload);
      if (expected) {
        await until(() => scorePosts(main.gate).length === before + 1 && scorePosts(main.gate)[before].outcome, JSON.stringify(payload));
        assert.deepEqual(withoutId(scorePosts(main.gate)[before].body), expected, JSON.stringify(payload));
        assert.equal(scorePosts(main.gate)[before].outcome, 200, JSON.stringify(payload));
      } else {
        await advance(main, 31e3, 31e3);
        assert.equal(scorePosts(main.gate).length, before, JSON.stringify(payload));
      }
    }
    assert.equal((await service.call('/scores?game=moonbase', { token: me.token })).json.me.games, 2);

    // A score far beyond anything a run reaches: if the service refuses it, it is dropped and
    // not sent again; a later result still goes up.
    const before = scorePosts(main.gate).length;
    await main.report({ amt: 0, game: 'tanuki', kills: 0, place: 0, score: 1e15, time: 0 });
    await until(() => scorePosts(main.gate).length === before + 1 && scorePosts(main.gate)[before].outcome, 'the huge result');
    await advance(main, 65e3, 15e3);
    const huge = scorePosts(main.gate).filter((s) => s.body.score === 1e15);
    assert.equal(huge.length, 1, 'sent once: ' + JSON.stringify(huge));
    await main.report({ amt: 0, game: 'tanuki', kills: 0, place: 0, score: 55, time: 0 });
    await until(() => scorePosts(main.gate).some((s) => s.body.score === 55 && s.outcome === 200), 'the next result');
    await main.context.close();
  });

  for (const trouble of ['down', 503]) {
    it(`keeps results while the service is ${trouble === 'down' ? 'down' : 'failing'}, retries them in order and posts each once`, async () => {
      const me = await player();
      const main = await openOnService(browser, server, service, { player: me });
      await until(() => main.page.evaluate(() => wallet !== null), 'signed in');
      if (trouble === 'down') main.gate.down = true;
      else main.gate.status = trouble;
      await main.report({ amt: 0, game: 'tanuki', kills: 0, place: 0, score: 10, time: 0 });
      await main.report({ amt: 0, game: 'tanuki', kills: 0, place: 0, score: 20, time: 0 });
      await until(() => scorePosts(main.gate).length >= 1, 'the first try');
      await advance(main, 30e3, 10e3);
      await until(() => scorePosts(main.gate).length >= 2, 'a retry');
      // Each try sends only the oldest result; the one behind it waits its turn.
      assert.ok(scorePosts(main.gate).every((s) => s.body.score === 10 && s.outcome !== 200), JSON.stringify(scorePosts(main.gate)));

      main.gate.down = false;
      main.gate.status = 0;
      await advance(main, 30e3, 10e3);
      await until(() => scorePosts(main.gate).filter((s) => s.outcome === 200).length === 2, 'both results');
      await advance(main, 120e3, 30e3);
      const taken = scorePosts(main.gate).filter((s) => s.outcome === 200).map((s) => s.body.score);
      assert.deepEqual(taken, [10, 20]);
      assert.equal((await service.call('/scores?game=tanuki', { token: me.token })).json.me.games, 2, 'the service holds two results');
      await main.context.close();
    });
  }

  it('posts a result only under the wallet that earned it, however the players change', async () => {
    const alice = await player();
    const bob = await player();
    const main = await openOnService(browser, server, service, { player: alice });
    await until(() => main.page.evaluate(() => wallet !== null), 'Alice signed in');
    main.gate.down = true;
    const earned = await main.report({ amt: 0, game: 'tanuki', kills: 0, place: 0, score: 777, time: 0 });
    await until(() => scorePosts(main.gate).length === 1, 'the first try');

    // Alice leaves, Bob signs in and the service comes back: Bob's session never carries it.
    await signOutNatively(main);
    await signInNatively(main, bob);
    await until(() => main.page.evaluate((a) => wallet === a, bob.address.toLowerCase()), 'Bob signed in');
    main.gate.down = false;
    await advance(main, 120e3, 30e3);
    assert.deepEqual(scorePosts(main.gate).filter((s) => s.auth === 'Bearer ' + bob.token), []);
    assert.equal((await service.call('/scores?game=tanuki', { token: bob.token })).json.me, undefined);
    assert.equal((await main.native()).results.length, 1, 'still waiting for Alice');

    await signOutNatively(main);
    await signInNatively(main, alice);
    await until(() => scorePosts(main.gate).some((s) => s.outcome === 200), 'Alice back: her result goes up');
    const taken = scorePosts(main.gate).filter((s) => s.outcome === 200);
    assert.equal(taken.length, 1);
    assert.equal(taken[0].auth, 'Bearer ' + alice.token);
    assert.equal(taken[0].body.id, earned.id);
    assert.equal((await service.call('/scores?game=tanuki', { token: alice.token })).json.me.score, 777);
    await main.context.close();
  });

  it('sends a result whose answer was lost again under its id, and the service counts it once', async () => {
    const me = await player();
    const main = await openOnService(browser, server, service, { player: me });
    await until(() => main.page.evaluate(() => wallet !== null), 'signed in');
    // The page's own calls at sign-in may still be on their way: only the result's answer is lost.
    main.gate.losePath = '/scores';
    main.gate.loseAnswers = 1;
    await main.report({ amt: 0, game: 'moonbase', kills: 3, place: 0, score: 640, time: 30 });
    await until(() => scorePosts(main.gate).length === 1, 'the first post');
    // The retry waits 30 s from when the page heard the loss, which may come a moment after the
    // test saw it: the clock moves on until the repeat has gone.
    await until(async () => {
      await advance(main, 10e3, 10e3);
      return scorePosts(main.gate).some((s) => s.outcome === 200);
    }, 'the repeat');
    const posts = scorePosts(main.gate);
    assert.equal(posts.length, 2);
    assert.equal(posts[0].body.id, posts[1].body.id);
    assert.equal((await service.call('/scores?game=moonbase', { token: me.token })).json.me.games, 1, 'one run, not two');
    await main.context.close();
  });

  it('stops sending under a session the service refuses, until the next sign-in', async () => {
    const me = await player();
    const main = await openOnService(browser, server, service, { player: me });
    await until(() => main.page.evaluate(() => wallet !== null), 'signed in');
    main.gate.status = 401;
    await main.report({ amt: 0, game: 'tanuki', kills: 0, place: 0, score: 1, time: 0 });
    await main.report({ amt: 0, game: 'tanuki', kills: 0, place: 0, score: 2, time: 0 });
    await until(() => scorePosts(main.gate).length >= 1, 'the refused post');
    await advance(main, 10 * 60e3, 30e3);
    assert.equal(scorePosts(main.gate).length, 1, 'no retries under a refused session');

    main.gate.status = 0;
    await signOutNatively(main);
    await signInNatively(main, me);
    await until(() => scorePosts(main.gate).filter((s) => s.outcome === 200).length === 2, 'both results after signing in again');
    await main.context.close();
  });
});
