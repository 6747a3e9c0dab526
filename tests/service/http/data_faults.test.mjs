// Data that once came out mangled, lost or given to the wrong player, checked as a client meets it.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { boardsSettled, call, makeWallet, signIn, startFake, startService } from './harness.mjs';

// Non-ASCII text at the start, the middle and the end, in two, three and four bytes.
const TEXTS = ['Zoë', 'Café', 'gm 🎮', 'Ørjan', '🎮 gm', 'naïve', '東京', 'a€b', 'x'];

describe('text from upstreams keeps every character', () => {
  let upstream, service;
  const owner = makeWallet('utf8-owner').address;
  before(async () => {
    upstream = await startFake(({ path }) => {
      if (path === '/roster') return { roster: TEXTS.map((name, i) => ({ chain: 'ronin', tokenId: i + 1, name, owner })) };
      if (path === '/owned/' + owner) return { owned: TEXTS.map((name, i) => ({ url: 'https://x.example/' + i, name, tokenId: String(i) })) };
      if (path === '/feed') return { posts: TEXTS.map((text, i) => ({ url: 'https://x.example/p/' + i, author: { name: text }, network: 'lens', at: 1000 - i, text })) };
      return undefined;
    });
    service = await startService({
      config: { upstreams: { operators: [upstream.url + '/roster'], props: upstream.url + '/owned/{owner}', social: [upstream.url + '/feed'] } },
    });
  });
  after(async () => { await service.cleanup(); await upstream.close(); });

  test('operator names, asset names and posts arrive as sent', async () => {
    assert.deepEqual((await call(service, '/operators')).json.roster.map((o) => o.name), TEXTS);
    assert.deepEqual((await call(service, '/props?owner=' + owner)).json.owned.map((a) => a.name), TEXTS);
    const posts = (await call(service, '/social')).json.posts;
    assert.deepEqual(posts.map((p) => p.text), TEXTS);
    assert.deepEqual(posts.map((p) => p.author.name), TEXTS);
  });
});

describe('text cut to length stays whole UTF-8', () => {
  let upstream, service;
  // Operator names are cut at 100 bytes: place a character of each width across the cut.
  const names = [
    'a'.repeat(99) + 'é', // two bytes over the cut: dropped whole
    'a'.repeat(98) + 'é', // ends exactly at the cut: kept
    'a'.repeat(98) + '🎮', // four bytes across the cut: dropped whole
    'a'.repeat(96) + '🎮', // ends exactly at the cut: kept
    'a'.repeat(97) + '€z', // three bytes ending at the cut, one more after: the euro kept
  ];
  const expected = ['a'.repeat(99), 'a'.repeat(98) + 'é', 'a'.repeat(98), 'a'.repeat(96) + '🎮', 'a'.repeat(97) + '€'];
  before(async () => {
    upstream = await startFake(() => ({ roster: names.map((name, i) => ({ chain: 'ronin', tokenId: i + 1, name })) }));
    service = await startService({ config: { upstreams: { operators: [upstream.url + '/roster'] } } });
  });
  after(async () => { await service.cleanup(); await upstream.close(); });

  test('a cut never splits or drops more than the character it falls in', async () => {
    assert.deepEqual((await call(service, '/operators')).json.roster.map((o) => o.name), expected);
  });
});

describe('a room code of the longest kind through presence', () => {
  let service, a, b;
  before(async () => {
    service = await startService();
    [a, b] = await Promise.all([signIn(service, makeWallet('room-a')), signIn(service, makeWallet('room-b'))]);
    await call(service, '/friends', { token: a.token, body: { action: 'request', target: b.address } });
    await call(service, '/friends', { token: b.token, body: { action: 'accept', target: a.address } });
  });
  after(() => service.cleanup());

  const rooms = [
    ['96 plain characters', 'R'.repeat(96), 200],
    ['96 characters with non-ASCII', 'ü'.repeat(48) + 'Z'.repeat(48), 200],
    ['97 characters', 'R'.repeat(97), 400],
  ];
  for (const [name, room, status] of rooms) {
    test(`${name}: ${status}`, async () => {
      const beat = await call(service, '/friends', { token: a.token, body: { action: 'presence', game: 'smashroyale', room, code: room } });
      assert.equal(beat.status, status, beat.text);
      const seen = (await call(service, '/friends', { token: b.token })).json.friends[0].presence;
      if (status === 200) assert.deepEqual([seen.room, seen.code], [room, room]);
      else assert.notEqual(seen && seen.room, room);
    });
  }
});

describe('a name that changed hands', () => {
  const alice = makeWallet('hands-alice');
  const carol = makeWallet('hands-carol');
  const bob = makeWallet('hands-bob');
  const dave = makeWallet('hands-dave');
  let roster, ethNames, upstream, service, a, b, c, d;
  before(async () => {
    roster = [{ chain: 'ronin', tokenId: 1, name: 'Alpha', owner: alice.address }];
    ethNames = { [alice.address]: 'alpha.eth' };
    upstream = await startFake(({ path }) => {
      if (path === '/roster') return { roster };
      if (path.startsWith('/eth/')) return { name: ethNames[path.slice(5)] || null };
      return undefined;
    });
    service = await startService({
      config: { cache_seconds: 0, upstreams: { operators: [upstream.url + '/roster'], names: { eth: upstream.url + '/eth/{address}' } } },
    });
    [a, b, c, d] = await Promise.all([alice, bob, carol, dave].map((w) => signIn(service, w)));
    await call(service, '/friends', { token: a.token, body: { action: 'request', target: bob.address } });
    await call(service, '/friends', { token: b.token, body: { action: 'accept', target: alice.address } });
  });
  after(async () => { await service.cleanup(); await upstream.close(); });

  const shownToBob = async () => (await call(service, '/friends', { token: b.token })).json.friends[0].vomlarName;

  const onBoard = async () => (await call(service, '/scores?game=tanuki')).json.top[0].name;

  test('an operator name: the old holder stops showing it, requests by it reach the new holder', async () => {
    assert.equal((await call(service, '/identity', { token: a.token, body: { use: 'gravepit', name: 'Alpha' } })).status, 200);
    assert.equal((await call(service, '/scores', { token: a.token, body: { game: 'tanuki', score: 10 } })).status, 200);
    assert.equal(await shownToBob(), 'Alpha');
    assert.equal(await onBoard(), 'Alpha');

    roster = [{ chain: 'ronin', tokenId: 1, name: 'Alpha', owner: carol.address }];
    await new Promise((r) => setTimeout(r, 600)); // past the moment a board answer is reused
    assert.equal(await onBoard(), alice.address.slice(0, 6) + '…' + alice.address.slice(-4));
    assert.equal(await shownToBob(), undefined);
    assert.equal((await call(service, '/identity', { token: a.token })).json.chosen, null);
    const sent = await call(service, '/friends', { token: d.token, body: { action: 'request', target: 'alpha' } });
    assert.equal(sent.status, 200, sent.text);
    assert.deepEqual(sent.json.outgoing.map((o) => o.address), [carol.address]);
  });

  test('a web3 name: when the new holder chooses it, the old one is released at once', async () => {
    assert.equal((await call(service, '/identity', { token: a.token, body: { use: 'eth', name: 'alpha.eth' } })).status, 200);
    assert.equal(await shownToBob(), 'alpha.eth');
    // The name moves; its resolver still lags for the old wallet, as resolvers do.
    ethNames[carol.address] = 'alpha.eth';
    assert.equal((await call(service, '/identity', { token: c.token, body: { use: 'eth', name: 'alpha.eth' } })).status, 200);
    assert.equal(await shownToBob(), undefined);
    const sent = await call(service, '/friends', { token: b.token, body: { action: 'request', target: 'ALPHA.ETH' } });
    assert.equal(sent.status, 200, sent.text);
    assert.deepEqual(sent.json.outgoing.map((o) => o.address), [carol.address]);
  });

  test('a web3 name that left the wallet, with no new chooser, finds nobody', async () => {
    ethNames[dave.address] = 'delta.eth';
    assert.equal((await call(service, '/identity', { token: d.token, body: { use: 'eth', name: 'delta.eth' } })).status, 200);
    delete ethNames[dave.address];
    const sent = await call(service, '/friends', { token: a.token, body: { action: 'request', target: 'delta.eth' } });
    assert.equal(sent.status, 404, sent.text);
    assert.equal((await call(service, '/identity', { token: d.token })).json.chosen, null);
  });
});

describe('two players asking each other at the same moment', () => {
  let service;
  before(async () => { service = await startService(); });
  after(() => service.cleanup());

  test('become friends, every time', async () => {
    const pairs = await Promise.all(Array.from({ length: 12 }, async (_, i) => Promise.all([
      signIn(service, makeWallet(`mutual-${i}-x`)), signIn(service, makeWallet(`mutual-${i}-y`)),
    ])));
    const answers = await Promise.all(pairs.flatMap(([x, y]) => [
      call(service, '/friends', { token: x.token, body: { action: 'request', target: y.address } }),
      call(service, '/friends', { token: y.token, body: { action: 'request', target: x.address } }),
    ]));
    for (const r of answers) assert.equal(r.status, 200, r.text);
    for (const [x, y] of pairs) {
      const lists = (await call(service, '/friends', { token: x.token })).json;
      assert.deepEqual(lists.friends.map((f) => f.address), [y.address]);
      assert.deepEqual([lists.incoming, lists.outgoing], [[], []]);
    }
  });
});

describe('every result the launcher can send is stored once', () => {
  let service, p;
  before(async () => {
    service = await startService();
    p = await signIn(service, makeWallet('huge-results'));
  });
  after(() => service.cleanup());

  // The launcher floors any positive finite number, so whole numbers of any size arrive; those a
  // page reads back exactly (up to 2^53 - 1) are stored.
  const results = [
    ['the largest safe integer', { game: 'tanuki', score: 2 ** 53 - 1 }],
    ['a score of 1e15', { game: 'tanuki', score: 1e15 }],
    ['a Moonbase run with every field large', { game: 'moonbase', score: 2 ** 53 - 1, kills: 1e12, time: 1e9, amt: 1e15 }],
    ['a Small Fries show with a large place', { game: 'smallfries', score: 2 ** 52, place: 1e6 }],
  ];
  for (const [name, body] of results) {
    test(name, async () => {
      const before = (await call(service, '/scores?game=' + body.game, { token: p.token })).json.me;
      const r = await call(service, '/scores', { token: p.token, body });
      assert.equal(r.status, 200, r.text);
      await boardsSettled();
      const me = (await call(service, '/scores?game=' + body.game, { token: p.token })).json.me;
      assert.equal(me.games, (before ? before.games : 0) + 1);
      for (const field of ['score', 'kills', 'time', 'amt', 'place']) {
        if (body[field] !== undefined && me.score === body.score) assert.equal(me[field], body[field], field);
      }
    });
  }

  test('what the launcher never sends is refused with a reason', async () => {
    for (const body of [{ game: 'tanuki', score: -1 }, { game: 'tanuki', score: '1e400' }, { game: 'tanuki', score: 1e300 },
      { game: 'smallfries', score: Number.MAX_VALUE }, { game: 'moonbase', score: 1, amt: 1e20 }]) {
      const r = await call(service, '/scores', { token: p.token, body });
      assert.equal(r.status, 400);
      assert.equal(typeof r.json.error, 'string');
    }
  });
});
