// GET /api/events: who hears what. Each case waits for the hints it expects, then a marker hint
// that comes after them on the same path, and compares everything the stream got, so a hint
// that reached the wrong player shows up as well as one that never came.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  call, databaseName, forgeToken, inCluster, makeWallet, onPostgres, psqlAdmin, signIn,
  singleProcessOnly, startInstance, startService, waitFor,
} from './harness.mjs';
import { openEvents, readyEvents } from './event_client.mjs';

const friends = (player, body) => call(player.service, '/friends', { token: player.token, body });

describe('event stream: the answer and who may open it', () => {
  let service, a;
  const alice = makeWallet('ev-open-alice');
  before(async () => {
    service = await startService();
    a = await signIn(service, alice);
  });
  after(() => service.cleanup());

  test('a session gets the stream: its header fields, then "ready" at once', async () => {
    const stream = await readyEvents(service.base, a.token);
    assert.equal(stream.status, 200);
    assert.match(stream.headers['content-type'], /^text\/event-stream/);
    assert.equal(stream.headers['cache-control'], 'no-store');
    // nginx takes this field for itself and does not pass it on.
    if (!inCluster()) assert.equal(stream.headers['x-accel-buffering'], 'no');
    assert.deepEqual(stream.events[0], { event: 'ready', data: '{}' });
    assert.ok(stream.body.startsWith('event: ready\ndata: {}\n\n'));
    stream.close();
  });

  test('an allowed origin gets CORS, as on the other API routes', async () => {
    const stream = await openEvents(service.base, a.token, { headers: { Origin: service.base } });
    assert.equal(stream.headers['access-control-allow-origin'], service.base);
    stream.close();
    const other = await openEvents(service.base, a.token, { headers: { Origin: 'https://elsewhere.example' } });
    assert.equal(other.headers['access-control-allow-origin'], undefined);
    other.close();
  });

  const refused = [
    ['no Authorization header', () => undefined, /Sign in/],
    ['not a Bearer token', () => ({ Authorization: 'Basic ' + Buffer.from('a:b').toString('base64') }), /Bearer/],
    ['a forged signature', () => ({ Authorization: 'Bearer ' + forgeToken({ address: alice.address, career: alice.address, exp: Date.now() + 3600e3 }, 'another-secret-another-secret-another') }), /not valid/],
    ['garbage', () => ({ Authorization: 'Bearer not.atoken' }), /not valid/],
    ['an expired session', () => ({ Authorization: 'Bearer ' + forgeToken({ address: alice.address, career: alice.address, exp: Date.now() - 1000 }) }), /expired/],
  ];
  for (const [name, headers, error] of refused) {
    test(`refused with 401 JSON: ${name}`, async () => {
      const stream = await openEvents(service.base, undefined, { headers: headers() || {} });
      await stream.ended;
      assert.equal(stream.status, 401);
      assert.match(stream.headers['content-type'], /application\/json/);
      assert.match(JSON.parse(stream.body).error, error);
      assert.equal(stream.events.length, 0);
    });
  }

  test('the stream ends, with the body closed properly, when its session expires', async () => {
    const soon = forgeToken({ address: alice.address, career: alice.address, exp: Date.now() + 1500 });
    const stream = await readyEvents(service.base, soon);
    await waitFor(async () => { await Promise.race([stream.ended, new Promise((r) => setTimeout(r, 100))]); return stream.endedCleanly; }, 'the stream to end at expiry');
  });
});

describe('event stream: hints reach the right player', () => {
  let service;
  const players = {};
  const streams = {};
  const alice = makeWallet('ev-alice');
  const bob = makeWallet('ev-bob');
  const carol = makeWallet('ev-carol');
  const dave = makeWallet('ev-dave');

  before(async () => {
    service = await startService();
    for (const [name, wallet] of Object.entries({ alice, bob, carol, dave })) {
      players[name] = { ...(await signIn(service, wallet)), service, address: wallet.address };
    }
    // Alice has two windows; in a deployment each may be held by another instance.
    streams.alice1 = await readyEvents(service.base, players.alice.token);
    streams.alice2 = await readyEvents(service.base, players.alice.token);
    streams.bob = await readyEvents(service.base, players.bob.token);
    streams.carol = await readyEvents(service.base, players.carol.token);
    streams.dave = await readyEvents(service.base, players.dave.token);
  });
  after(() => { for (const s of Object.values(streams)) s.close(); return service.cleanup(); });

  // A result stored by a player is a hint to that player only: the marker that closes a case.
  const mark = (name) => call(service, '/scores', { token: players[name].token, body: { game: 'tanuki', score: 1, kills: 0, time: 0, amt: 0, place: 0 } });

  // Runs `act`, then marks every stream and checks that each got exactly `expected[stream]`.
  async function expectHints(act, expected) {
    const before = Object.fromEntries(Object.entries(streams).map(([k, s]) => [k, s.hints.length]));
    await act();
    for (const name of ['alice', 'bob', 'carol', 'dave']) assert.equal((await mark(name)).status, 200);
    for (const [key, stream] of Object.entries(streams)) {
      const want = [...(expected[key] || []), { kind: 'results' }];
      await waitFor(() => stream.hints.length >= before[key] + want.length, `${want.length} hints on ${key}'s stream`);
      // A hint not meant for this stream would come before the marker or with it.
      await waitFor(() => stream.hints.at(-1).kind === 'results', `the marker on ${key}'s stream`);
      assert.deepEqual(stream.hints.slice(before[key]), want, `hints on ${key}'s stream`);
    }
  }

  const A = () => players.alice.address;
  const B = () => players.bob.address;
  const C = () => players.carol.address;

  test('a friend request reaches its target only', async () => {
    await expectHints(async () => assert.equal((await friends(players.bob, { action: 'request', target: A() })).status, 200),
      { alice1: [{ kind: 'request', from: B() }], alice2: [{ kind: 'request', from: B() }] });
  });

  test('accepting tells the one who asked', async () => {
    await expectHints(async () => assert.equal((await friends(players.alice, { action: 'accept', target: B() })).status, 200),
      { bob: [{ kind: 'friends', from: A() }] });
  });

  test('a message reaches both windows of its recipient, with the first 100 characters', async () => {
    const text = '🎮'.repeat(60) + 'x'.repeat(90);
    await expectHints(async () => assert.equal((await call(service, '/dm', { token: players.bob.token, body: { to: A(), text } })).status, 200),
      {
        alice1: [{ kind: 'message', from: B(), text: [...text].slice(0, 100).join('') }],
        alice2: [{ kind: 'message', from: B(), text: [...text].slice(0, 100).join('') }],
      });
  });

  test('a message refused (not friends) sends nothing', async () => {
    await expectHints(async () => assert.equal((await call(service, '/dm', { token: players.carol.token, body: { to: A(), text: 'hi' } })).status, 403), {});
  });

  test('presence reaches friends only when it changes', async () => {
    const beat = (body) => friends(players.alice, { action: 'presence', ...body });
    const hint = { kind: 'presence', from: A() };
    const cases = [
      ['coming online', { game: 'tanuki', room: 'r1' }, [hint]],
      ['the same beat again', { game: 'tanuki', room: 'r1' }, []],
      ['another room', { game: 'tanuki', room: 'r2' }, [hint]],
      ['the same room again', { game: 'tanuki', room: 'r2' }, []],
      ['another game', { game: 'moonbase' }, [hint]],
    ];
    for (const [, body, toBob] of cases) {
      await expectHints(async () => assert.equal((await beat(body)).status, 200), { bob: toBob });
    }
  });

  test('decline, cancel and remove tell the other player', async () => {
    await expectHints(async () => assert.equal((await friends(players.carol, { action: 'request', target: A() })).status, 200),
      { alice1: [{ kind: 'request', from: C() }], alice2: [{ kind: 'request', from: C() }] });
    const cases = [
      [() => friends(players.alice, { action: 'decline', target: C() }), { carol: [{ kind: 'friends', from: A() }] }],
      [() => friends(players.carol, { action: 'request', target: B() }), { bob: [{ kind: 'request', from: C() }] }],
      [() => friends(players.carol, { action: 'cancel', target: B() }), { bob: [{ kind: 'friends', from: C() }] }],
      [() => friends(players.bob, { action: 'remove', target: A() }), { alice1: [{ kind: 'friends', from: B() }], alice2: [{ kind: 'friends', from: B() }] }],
    ];
    for (const [act, expected] of cases) await expectHints(async () => assert.equal((await act()).status, 200), expected);
  });

  test('playtime stored is a results hint to the player', async () => {
    await expectHints(async () => assert.equal((await call(service, '/playtime', { token: players.dave.token, body: { game: 'tanuki' } })).status, 200),
      { dave: [{ kind: 'results' }] });
  });
});

describe('event stream: one process', { skip: singleProcessOnly('reads one instance\'s metrics and stops it') }, () => {
  let service, a, b;
  const alice = makeWallet('ev-one-alice');
  const bob = makeWallet('ev-one-bob');
  before(async () => {
    service = await startService();
    [a, b] = await Promise.all([signIn(service, alice), signIn(service, bob)]);
    await call(service, '/friends', { token: a.token, body: { action: 'request', target: bob.address } });
    await call(service, '/friends', { token: b.token, body: { action: 'accept', target: alice.address } });
  });
  after(() => service.cleanup());

  const metric = async (name) => {
    const text = await (await fetch(service.metrics + '/metrics')).text();
    return Number(new RegExp(`^${name} (\\S+)$`, 'm').exec(text)[1]);
  };

  test('/metrics counts open streams and hints sent', async () => {
    const sentBefore = await metric('vomlar_hints_sent_total');
    const one = await readyEvents(service.base, a.token);
    const two = await readyEvents(service.base, a.token);
    assert.equal(await metric('vomlar_event_streams'), 2);
    await call(service, '/dm', { token: b.token, body: { to: alice.address, text: 'hello' } });
    await waitFor(() => one.hints.length === 1 && two.hints.length === 1, 'the hint on both streams');
    await waitFor(async () => (await metric('vomlar_hints_sent_total')) === sentBefore + 2, 'two hints counted');
    one.close();
    two.close();
    await waitFor(async () => (await metric('vomlar_event_streams')) === 0, 'the closed streams to be let go');
  });

  test('stopping the service ends open streams cleanly and it exits', async () => {
    const own = await startInstance();
    const player = await signIn(own, alice);
    const stream = await readyEvents(own.base, player.token);
    const exited = own.stop();
    await stream.ended;
    assert.equal(stream.endedCleanly, true);
    assert.equal((await exited).code, 0);
    await own.cleanup();
  });
});

describe('event stream: across instances and a lost listener', { skip: !onPostgres() && 'PostgreSQL only: on SQLite hints stay in the one process' }, () => {
  let service, a, b;
  const alice = makeWallet('ev-pg-alice');
  const bob = makeWallet('ev-pg-bob');
  const hosts = () => (inCluster() ? service.instances.map((i) => i.base) : [service.base]);
  before(async () => {
    service = await startService();
    [a, b] = await Promise.all([signIn(service, alice), signIn(service, bob)]);
    await call(service, '/friends', { token: a.token, body: { action: 'request', target: bob.address } });
    await call(service, '/friends', { token: b.token, body: { action: 'accept', target: alice.address } });
  });
  after(() => service.cleanup());

  const dmOn = (base, text) => fetch(base + '/api/dm', {
    method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + b.token },
    body: JSON.stringify({ to: alice.address, text }),
  });

  test('a write on one instance reaches a stream held on each instance', { skip: !inCluster() && 'needs several instances' }, async () => {
    const streams = await Promise.all(hosts().map((base) => readyEvents(base, a.token)));
    for (const [i, base] of hosts().entries()) {
      assert.equal((await dmOn(base, 'from instance ' + i)).status, 200);
      // Every stream, the writer's own instance included, gets it once.
      await waitFor(() => streams.every((s) => s.hints.length === i + 1), `message ${i} on every instance`);
    }
    for (const s of streams) {
      assert.deepEqual(s.hints.map((h) => h.text), hosts().map((_, i) => 'from instance ' + i));
      s.close();
    }
  });

  test('a killed listening connection: "resync", then hints flow again', async () => {
    const streams = await Promise.all(hosts().map((base) => readyEvents(base, a.token)));
    const name = databaseName(service.database);
    const killed = psqlAdmin(`SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = 'vomlar-hints' AND datname = '${name}'`);
    assert.equal(Number(killed.trim()), hosts().length);
    await waitFor(() => streams.every((s) => s.hints.some((h) => h.kind === 'resync')), 'resync on every stream');
    assert.equal((await dmOn(service.base, 'after the loss')).status, 200);
    await waitFor(() => streams.every((s) => s.hints.some((h) => h.text === 'after the loss')), 'a hint after reconnecting');
    for (const s of streams) {
      assert.deepEqual(s.hints.map((h) => h.kind), ['resync', 'message']);
      s.close();
    }
  });
});
