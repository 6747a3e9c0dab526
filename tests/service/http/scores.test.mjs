import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import {
  boardsSettled, call, databaseName, freshDatabase, inCluster, makeWallet, onPostgres, psqlAdmin, signIn, sleep, startInstance, startService,
} from './harness.mjs';

describe('leaderboards', () => {
  let service;
  const players = {};
  const post = (who, result) => call(service, '/scores', { token: players[who].token, body: result });
  const board = (game, who) => call(service, '/scores?game=' + game, { token: who && players[who].token });

  before(async () => {
    service = await startService();
    const names = Array.from({ length: 13 }, (_, i) => 'p' + i);
    const sessions = await Promise.all(names.map((n) => signIn(service, makeWallet('scores-' + n))));
    names.forEach((n, i) => { players[n] = sessions[i]; });
  });
  after(() => service.cleanup());

  test('Moonbase: highest score, then the longest time; every run counts in games', async () => {
    await post('p0', { game: 'moonbase', score: 100, kills: 5, time: 50, amt: 2, place: 0 });
    await post('p1', { game: 'moonbase', score: 100, kills: 3, time: 80, amt: 1, place: 0 });
    await post('p2', { game: 'moonbase', score: 90, kills: 9, time: 300, amt: 0, place: 0 });
    await post('p0', { game: 'moonbase', score: 50, kills: 1, time: 999, amt: 0, place: 0 });

    let top = (await board('moonbase', 'p0')).json.top;
    assert.deepEqual(top.map((r) => [r.rank, r.score, r.time]), [[1, 100, 80], [2, 100, 50], [3, 90, 300]]);
    assert.deepEqual(top.map((r) => r.me), [false, true, false]);
    assert.deepEqual([top[1].kills, top[1].amt, top[1].games], [5, 2, 2], 'the best run keeps its own fields');

    await post('p0', { game: 'moonbase', score: 100, kills: 7, time: 81, amt: 3, place: 0 });
    top = (await board('moonbase')).json.top;
    assert.deepEqual(top.map((r) => [r.score, r.time, r.kills, r.games]), [[100, 81, 7, 3], [100, 80, 3, 1], [90, 300, 9, 1]]);
    assert.ok(top.every((r) => r.me === false), 'no row is mine when signed out');
  });

  test('Tanuki: the player outside the top rows gets `me` with the rank', async () => {
    for (let i = 0; i < 12; i++) await post('p' + i, { game: 'tanuki', score: 1000 + i * 10 });
    await post('p12', { game: 'tanuki', score: 1234 });
    const worst = await board('tanuki', 'p0');
    assert.equal(worst.json.top.length, 10);
    assert.equal(worst.json.top[0].score, 1234);
    assert.ok(!worst.json.top.some((r) => r.me));
    assert.equal(worst.json.me.rank, 13);
    assert.equal(worst.json.me.score, 1000);

    const best = await board('tanuki', 'p12');
    assert.equal(best.json.top[0].me, true);
    assert.equal(best.json.me.rank, 1);
    assert.equal((await board('tanuki')).json.me, undefined);
  });

  test('Small Fries keeps the place of the best show; names fall back to the short address', async () => {
    await post('p3', { game: 'smallfries', score: 40, place: 2 });
    await post('p3', { game: 'smallfries', score: 30, place: 1 });
    const row = (await board('smallfries', 'p3')).json.top[0];
    assert.deepEqual([row.score, row.place, row.games], [40, 2, 2]);
    const address = makeWallet('scores-p3').address;
    assert.equal(row.name, address.slice(0, 6) + '…' + address.slice(-4));
    await call(service, '/identity', { token: players.p3.token, body: { use: 'address', name: address } });
    assert.equal((await board('smallfries')).json.top[0].name, address);
  });

  test('each player\'s own rank is the place of their row on the board, ties broken as the board orders them', async () => {
    // Same score: the earlier result first. Moonbase (from the first case) also has a same score
    // broken by the longer time.
    for (const who of ['p9', 'p10', 'p11']) await post(who, { game: 'smallfries', score: 70 });
    const cases = [['moonbase', ['p0', 'p1', 'p2']], ['smallfries', ['p3', 'p9', 'p10', 'p11']]];
    for (const [game, who] of cases) {
      const ranks = [];
      for (const player of who) {
        const { top, me } = (await board(game, player)).json;
        assert.equal(top[me.rank - 1]?.me, true, `${player} on ${game}: rank ${me.rank} is not their row`);
        ranks.push(me.rank);
      }
      assert.deepEqual([...ranks].sort((a, b) => a - b), ranks.map((_, i) => i + 1), `${game}: ranks ${ranks}`);
    }
  });

  const refused = [
    ['unknown game', { game: 'tetris', score: 1 }, 404],
    ['no game', { score: 1 }, 400],
    ['a game without a board', { game: 'mars', score: 1 }, 404],
    ['negative score', { game: 'tanuki', score: -5 }, 400],
    ['time below zero', { game: 'moonbase', score: 1, time: -1 }, 400],
    ['score as text', { game: 'tanuki', score: '99999' }, 400],
    ['score as list', { game: 'tanuki', score: [1] }, 400],
    ['game as number', { game: 7, score: 1 }, 400],
    ['SQL in the game', { game: "tanuki'; DROP TABLE scores;--", score: 1 }, 404],
  ];
  for (const [name, body, status] of refused) {
    test(`refused, nothing stored: ${name}`, async () => {
      await boardsSettled();
      const before = (await board('tanuki', 'p5')).json;
      const r = await post('p5', body);
      assert.equal(r.status, status, r.text);
      assert.equal(typeof r.json.error, 'string');
      assert.deepEqual((await board('tanuki', 'p5')).json, before);
    });
  }

  test('reading an unknown board is a 404, a missing game a 400', async () => {
    assert.equal((await board('tetris')).status, 404);
    assert.equal((await call(service, '/scores')).status, 400);
  });

  test('a result with an id is stored once per player, answered the same every time', async () => {
    const first = await post('p6', { game: 'smallfries', score: 70, place: 3, id: 'run-1' });
    const again = await post('p6', { game: 'smallfries', score: 70, place: 3, id: 'run-1' });
    assert.equal(first.status, 200, first.text);
    assert.equal(again.status, 200, again.text);
    assert.deepEqual(again.json, first.json);
    // The same id from another player is that player's own result.
    assert.equal((await post('p7', { game: 'smallfries', score: 90, id: 'run-1' })).status, 200);
    // A different id is a different result, even with the same numbers.
    assert.equal((await post('p6', { game: 'smallfries', score: 70, place: 3, id: 'run-2' })).status, 200);
    const mine = (await board('smallfries', 'p6')).json.me;
    assert.equal(mine.games, 2, 'run-1 counted once, run-2 once');
    assert.equal((await board('smallfries', 'p7')).json.me.games, 1);
    // Without an id every post is a result of its own, as older launchers send them.
    await post('p8', { game: 'smallfries', score: 5 });
    await post('p8', { game: 'smallfries', score: 5 });
    assert.equal((await board('smallfries', 'p8')).json.me.games, 2);
  });

  const unreadable = [
    ['id empty', { game: 'tanuki', score: 1, id: '' }, 'id'],
    ['id of 65 characters', { game: 'tanuki', score: 1, id: 'x'.repeat(65) }, 'id'],
    ['id as a number', { game: 'tanuki', score: 1, id: 42 }, 'id'],
    ['id as an object', { game: 'tanuki', score: 1, id: { a: 1 } }, 'id'],
    ['score 1e300', { game: 'tanuki', score: 1e300 }, 'score'],
    ['score 2^53', { game: 'tanuki', score: 2 ** 53 }, 'score'],
    ['kills 1e300', { game: 'moonbase', score: 1, kills: 1e300 }, 'kills'],
    ['time 1e300', { game: 'moonbase', score: 1, time: 1e300 }, 'time'],
    ['amt 2^53 + 2', { game: 'moonbase', score: 1, amt: 2 ** 53 + 2 }, 'amt'],
    ['place 1e300', { game: 'smallfries', score: 1, place: 1e300 }, 'place'],
  ];
  for (const [name, body, field] of unreadable) {
    test(`refused with the field named, nothing stored: ${name}`, async () => {
      await boardsSettled();
      const before = (await board(body.game, 'p9')).json;
      const r = await post('p9', body);
      assert.equal(r.status, 400, r.text);
      assert.match(r.json.error, new RegExp(`\\b${field}\\b`));
      assert.deepEqual((await board(body.game, 'p9')).json, before);
    });
  }

  test('the largest number a page reads exactly is stored and served as sent', async () => {
    const largest = 2 ** 53 - 1;
    assert.equal((await post('p10', { game: 'moonbase', score: largest, kills: largest, time: largest, amt: largest, place: 1, id: 'big' })).status, 200);
    const raw = (await board('moonbase', 'p10')).text;
    assert.match(raw, /"score":9007199254740991\b/);
    assert.doesNotMatch(raw, /e\+/, 'no number in exponent form');
  });
});

describe('a board read steadily', () => {
  let service;
  before(async () => { service = await startService({ config: { rate_per_address: 0, rate_per_token: 6 } }); });
  after(() => service.cleanup());

  test('the answers the service computes again for its readers count against no limit', async () => {
    const { token } = await signIn(service, makeWallet('steady-reader'));
    // Five reads a second, under the six allowed, each one late in the moment its answer is
    // reused for, so each asks for that answer to be computed again.
    for (let i = 0; i < 15; i++) {
      assert.equal((await call(service, '/scores?game=tanuki', { token })).status, 200, `read ${i}`);
      await sleep(200);
    }
    // The player's bucket is still full (three seconds' worth); had the refreshes counted, ten
    // a second would have drained it to about six.
    const burst = await Promise.all(Array.from({ length: 30 }, (_, i) => call(service, '/scores?game=g' + i, { token })));
    const passed = burst.filter((a) => a.status !== 429).length;
    assert.ok(passed >= 16, `${passed} of the burst passed`);
  });
});

describe('one result id sent to two instances at the same moment', () => {
  const cleanups = [];
  after(async () => { for (const c of cleanups) await c(); });

  // Two instances on one database: two processes on one SQLite file, or two on one PostgreSQL
  // database; in cluster mode two instances of the deployment.
  async function twoInstances() {
    if (inCluster()) {
      const deployment = await startService();
      cleanups.push(() => deployment.cleanup());
      return deployment.instances.slice(0, 2);
    }
    let database = freshDatabase();
    const first = await startInstance(database === 'sqlite' ? {} : { database });
    cleanups.push(() => first.cleanup());
    if (database === 'sqlite') database = 'sqlite:' + first.dataDir + '/vomlar.db';
    const second = await startInstance({ database });
    cleanups.push(() => second.cleanup());
    return [first, second];
  }

  // A reader keeps asking instance `one` for the board, so it keeps its answer; `meanwhile`
  // runs, then a writer stores `score` through `two`. The reader must see it within 5 s: an
  // instance that kept its answer as long as it may where every write is heard (10 s) fails.
  async function shownWhileReadSteadily(name, score, meanwhile = async () => {}) {
    const [one, two] = await twoInstances();
    const reader = await signIn(one, makeWallet(name + '-reader'));
    const writer = await signIn(two, makeWallet(name + '-writer'));
    const best = async () => (await call(one, '/scores?game=tanuki', { token: reader.token })).json.top[0]?.score;
    for (let i = 0; i < 10; i++) { await best(); await sleep(40); }
    await meanwhile(one);
    assert.equal((await call(two, '/scores', { token: writer.token, body: { game: 'tanuki', score } })).status, 200);
    const stored = Date.now();
    let seen;
    while (seen !== score && Date.now() - stored < 5000) { seen = await best(); await sleep(40); }
    assert.equal(seen, score);
  }

  // An instance reuses an answer for 250 ms, or until it hears of the write (PostgreSQL, or
  // alone on its SQLite file, which this one is not).
  test('a result stored through one instance shows on a board another instance is serving steadily', () =>
    shownWhileReadSteadily('steady-board', 4321));

  // On PostgreSQL a write notified while an instance's listener is gone is not heard: the
  // answers it kept meanwhile must not outlive it.
  test('a result stored while the other instance has lost its listener still shows there', { skip: !onPostgres() && 'PostgreSQL only: on SQLite nothing is heard across processes' }, () =>
    shownWhileReadSteadily('unheard-board', 2468, async (one) => {
      const killed = psqlAdmin(`SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = 'vomlar-hints' AND datname = '${databaseName(one.database)}'`);
      assert.ok(Number(killed.trim()) >= 1, 'a listener to end');
    }));

  test('stores it once, and both answer success', async () => {
    const [one, two] = await twoInstances();
    const session = await signIn(one, makeWallet('twice-at-once'));
    const other = await signIn(two, makeWallet('twice-at-once-other'));
    const send = (service, token, id) => call(service, '/scores', { token, body: { game: 'tanuki', score: 10, id } });
    const ids = Array.from({ length: 12 }, (_, i) => 'same-moment-' + i);
    const answers = await Promise.all(ids.flatMap((id) => [send(one, session.token, id), send(two, session.token, id)]));
    assert.deepEqual([...new Set(answers.map((a) => a.status))], [200], answers.map((a) => a.text).join('\n'));
    assert.ok(answers.every((a) => a.json.ok === true));
    // Another player's results with the same ids are theirs.
    await Promise.all(ids.slice(0, 3).map((id) => send(two, other.token, id)));
    assert.equal((await call(one, '/scores?game=tanuki', { token: session.token })).json.me.games, ids.length);
    assert.equal((await call(two, '/scores?game=tanuki', { token: other.token })).json.me.games, 3);
  });
});

describe('a kept board answer', { skip: inCluster() && 'looks at what one instance keeps' }, () => {
  let service;
  // Alone on its database, the instance hears every board write, so it may keep answers for
  // up to cache_seconds.
  before(async () => { service = await startService({ config: { cache_seconds: 10 } }); });
  after(() => service.cleanup());

  // Changes the stored best behind the service's back, so only a dropped answer shows it.
  const quietly = (sql) => (service.database === 'sqlite'
    ? execFileSync('sqlite3', [service.dataDir + '/vomlar.db', sql])
    : execFileSync('psql', [service.database, '-qc', sql]));

  test('stays through friends, presence and messages, and another board\'s results; a result on its board drops it', async () => {
    const [reader, other] = await Promise.all([signIn(service, makeWallet('kept-reader')), signIn(service, makeWallet('kept-other'))]);
    assert.equal((await call(service, '/scores', { token: reader.token, body: { game: 'tanuki', score: 500 } })).status, 200);
    // On PostgreSQL the instance also hears its own write's notification, a moment later, and
    // drops the board's answers again then.
    await sleep(onPostgres() ? 1000 : 0);
    const best = async () => (await call(service, '/scores?game=tanuki', { token: reader.token })).json.top[0].score;
    assert.equal(await best(), 500);
    quietly("UPDATE best_scores SET score = 501 WHERE game = 'tanuki'");

    const traffic = [
      ['/friends', { action: 'presence', app: 'vomlar', game: 'mars' }],
      ['/friends', undefined],
      ['/friends', { action: 'request', target: reader.address }],
      ['/identity', undefined],
      ['/playtime', { game: 'mars' }],
      ['/scores', { game: 'moonbase', score: 7 }],
    ];
    for (const [route, body] of traffic) {
      const answer = await call(service, route, { token: other.token, body });
      assert.ok(answer.status < 500, `${route}: ${answer.text}`);
      assert.equal(await best(), 500, `the answer kept through ${route} ${JSON.stringify(body)}`);
    }
    assert.equal((await call(service, '/scores', { token: other.token, body: { game: 'tanuki', score: 3 } })).status, 200);
    assert.equal(await best(), 501, 'dropped by a result on its own board');
  });
});
