import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { call, makeWallet, signIn, startFake, startService, waitFor } from './harness.mjs';

const alice = makeWallet('friends-alice');
const bob = makeWallet('friends-bob');
const carol = makeWallet('friends-carol');

async function startWithUpstreams(extra = {}) {
  const market = await startFake(({ path }) => path === '/roster' ? {
    roster: [
      { chain: 'robinhood', tokenId: 1, name: 'Alpha', owner: alice.address.toUpperCase().replace('0X', '0x') },
      { chain: 'ronin', tokenId: 7, name: 'Bravo', owner: bob.address },
    ],
  } : undefined);
  const names = await startFake(({ path }) => path === '/eth/' + carol.address ? { name: 'charlie.eth' } : { name: null });
  const service = await startService({
    config: {
      upstreams: { operators: [market.url + '/roster'], names: { eth: names.url + '/eth/{address}' } },
      ...extra,
    },
  });
  return { service, close: async () => { await service.cleanup(); await market.close(); await names.close(); } };
}

describe('friends between three players', () => {
  let env, a, b, c;
  const post = (who, body) => call(env.service, '/friends', { token: who.token, body });
  const get = (who) => call(env.service, '/friends', { token: who.token });

  before(async () => {
    env = await startWithUpstreams();
    [a, b, c] = await Promise.all([signIn(env.service, alice), signIn(env.service, bob), signIn(env.service, carol)]);
  });
  after(() => env.close());

  test('a request by operator name, any case, and its acceptance', async () => {
    const sent = await post(a, { action: 'request', target: '  bRAVO ' });
    assert.equal(sent.status, 200, sent.text);
    assert.deepEqual(sent.json.outgoing.map((r) => r.address), [bob.address]);
    assert.equal(sent.json.outgoing[0].name, 'Bravo');

    const seen = await get(b);
    assert.deepEqual(seen.json.incoming.map((r) => r.address), [alice.address]);
    assert.equal(seen.json.incoming[0].name, 'Alpha');

    const accepted = await post(b, { action: 'accept', target: alice.address });
    assert.equal(accepted.status, 200);
    assert.deepEqual(accepted.json.friends.map((f) => f.address), [alice.address]);
    assert.deepEqual(accepted.json.incoming, []);
    assert.deepEqual((await get(a)).json.friends.map((f) => f.address), [bob.address]);
    assert.deepEqual((await get(a)).json.outgoing, []);
  });

  test('a request by launcher name, and cancel and decline', async () => {
    const chose = await call(env.service, '/identity', { token: c.token, body: { use: 'eth', name: 'charlie.eth' } });
    assert.equal(chose.status, 200, chose.text);

    assert.equal((await post(a, { action: 'request', target: 'CHARLIE.ETH' })).status, 200);
    let incoming = (await get(c)).json.incoming;
    assert.deepEqual(incoming.map((r) => [r.address, r.vomlarName]), [[alice.address, undefined]]);
    assert.deepEqual((await post(a, { action: 'cancel', target: carol.address })).json.outgoing, []);
    assert.deepEqual((await get(c)).json.incoming, []);

    assert.equal((await post(c, { action: 'request', target: alice.address })).status, 200);
    const declined = await post(a, { action: 'decline', target: carol.address });
    assert.deepEqual(declined.json.incoming, []);
    assert.deepEqual((await get(c)).json.outgoing, []);
    assert.deepEqual((await get(c)).json.friends, []);
  });

  test('asking someone who already asked you makes you friends', async () => {
    await post(c, { action: 'request', target: 'bravo' });
    const both = await post(b, { action: 'request', target: 'charlie.eth' });
    assert.deepEqual(both.json.friends.map((f) => f.address).sort(), [alice.address, carol.address].sort());
    const carolsView = (await get(c)).json.friends;
    assert.deepEqual(carolsView.map((f) => [f.address, f.name]), [[bob.address, 'Bravo']]);
  });

  const refusals = [
    ['yourself', () => [a, { action: 'request', target: 'alpha' }], 400],
    ['an unknown name', () => [a, { action: 'request', target: 'nobody-by-this-name' }], 404],
    ['an empty name', () => [a, { action: 'request', target: '   ' }], 400],
    ['an existing friend', () => [a, { action: 'request', target: 'Bravo' }], 409],
    ['accepting a request that was never sent', () => [c, { action: 'accept', target: alice.address }], 404],
    ['cancelling nothing', () => [c, { action: 'cancel', target: alice.address }], 404],
    ['a target that is not an address', () => [a, { action: 'accept', target: 'Bravo' }], 400],
    ['an unknown action', () => [a, { action: 'befriend', target: bob.address }], 400],
  ];
  for (const [name, make, status] of refusals) {
    test(`refused: ${name}`, async () => {
      const [who, body] = make();
      const r = await post(who, body);
      assert.equal(r.status, status, r.text);
      assert.equal(typeof r.json.error, 'string');
    });
  }

  test('presence from the launcher and from the flagship game reaches friends only', async () => {
    const beat = await post(b, { action: 'presence', app: 'vomlar', game: 'mirelund', room: 'ROOM42' });
    assert.equal(beat.status, 200);
    const seen = (await get(a)).json.friends.find((f) => f.address === bob.address);
    assert.deepEqual([seen.presence.app, seen.presence.game, seen.presence.room], ['vomlar', 'mirelund', 'ROOM42']);

    await post(b, { action: 'presence', app: 'gravepit', state: 'match', mode: 'dom', map: 'Harbor', joinable: true, code: 'K7Q2' });
    const game = (await get(a)).json.friends.find((f) => f.address === bob.address).presence;
    assert.deepEqual([game.app, game.state, game.mode, game.map, game.joinable, game.code], ['gravepit', 'match', 'dom', 'Harbor', true, 'K7Q2']);

    // Alice never beat: offline for Bob.
    assert.equal((await get(b)).json.friends.find((f) => f.address === alice.address).presence, undefined);
  });

  test('presence with an unknown game or wrong types is refused', async () => {
    for (const body of [
      { action: 'presence', app: 'vomlar', game: 'tetris', room: '' },
      { action: 'presence', app: 'vomlar', game: 7 },
      { action: 'presence', app: 'gravepit', joinable: 'yes' },
    ]) {
      const r = await post(a, body);
      assert.equal(r.status, 400, JSON.stringify(body));
    }
  });
});

describe('presence expiry', () => {
  let env;
  before(async () => { env = await startWithUpstreams({ presence_ttl_seconds: 5 }); });
  after(() => env.close());

  test('a friend goes offline once the beats stop', async () => {
    const [a, b] = await Promise.all([signIn(env.service, alice), signIn(env.service, bob)]);
    await call(env.service, '/friends', { token: a.token, body: { action: 'request', target: bob.address } });
    await call(env.service, '/friends', { token: b.token, body: { action: 'accept', target: alice.address } });
    await call(env.service, '/friends', { token: b.token, body: { action: 'presence', app: 'vomlar', game: '', room: '' } });
    const presenceOfBob = async () =>
      (await call(env.service, '/friends', { token: a.token })).json.friends[0].presence;
    assert.equal((await presenceOfBob()).app, 'vomlar');
    await waitFor(async () => (await presenceOfBob()) === undefined, 'presence to expire');
    // A new beat brings the friend back.
    await call(env.service, '/friends', { token: b.token, body: { action: 'presence', app: 'vomlar', game: 'tanuki', room: '' } });
    assert.equal((await presenceOfBob()).game, 'tanuki');
  });
});
