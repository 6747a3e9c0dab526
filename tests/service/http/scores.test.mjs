import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { call, makeWallet, signIn, startService } from './harness.mjs';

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
});
