// Event streams hold a connection for hours: one player, one address, or all streams together
// must not take the connections that ordinary requests need.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { INSTANCES } from './cluster.mjs';
import { call, inCluster, makeWallet, signIn, startService, waitFor } from './harness.mjs';
import { openEvents } from './event_client.mjs';

const PER_PLAYER = 4;
const open = (streams) => streams.filter((s) => s.status === 200 && !s.gone);

async function openMany(base, token, count, batch = 10) {
  const streams = [];
  for (let i = 0; i < count; i += batch) {
    const some = await Promise.all(Array.from({ length: Math.min(batch, count - i) }, () => openEvents(base, token)));
    for (const s of some) s.ended.then(() => { s.gone = true; });
    streams.push(...some);
  }
  return streams;
}

async function metric(service, name) {
  const instances = service.instances || [service];
  let total = 0;
  for (const instance of instances) {
    const text = await (await fetch(instance.metrics + '/metrics')).text();
    const line = text.split('\n').find((l) => l.startsWith(name + ' '));
    total += Number(line?.split(' ')[1] ?? NaN);
  }
  return total;
}

describe('event streams per player', () => {
  let service, streams = [];
  after(async () => { for (const s of streams) s.close(); await service?.cleanup(); });

  test('one token opening 100 streams keeps at most its cap open, and others are still served at once', async () => {
    // A small instance: 40 connections, of which streams may take half.
    service = await startService({ config: { max_connections: 40 } });
    const player = await signIn(service, makeWallet('caps-greedy'));
    streams = await openMany(service.base, player.token, 100);
    // Per instance: behind the proxy each instance keeps its own four.
    const cap = PER_PLAYER * (inCluster() ? INSTANCES : 1);
    await waitFor(() => open(streams).length <= cap, `at most ${cap} streams open`);
    assert.ok(open(streams).length >= 1, 'the newest stream stays open');
    // Streams the service closed ended their body properly; none was cut off.
    const closedByService = streams.filter((s) => s.status === 200 && s.gone);
    assert.ok(closedByService.length >= 100 - cap - streams.filter((s) => s.status !== 200).length);
    assert.ok(closedByService.every((s) => s.endedCleanly));

    const other = await signIn(service, makeWallet('caps-other'));
    const started = Date.now();
    const [health, friends] = await Promise.all([fetch(service.base + '/healthz'), call(service, '/friends', { token: other.token })]);
    assert.equal(health.status, 200);
    assert.equal(friends.status, 200, friends.text);
    assert.ok(Date.now() - started < 5000, 'answered while the streams stay open');
    const closed = await metric(service, 'vomlar_event_streams_closed_total{reason="player_cap"}');
    assert.equal(closed, closedByService.length);
  });
});

describe('event streams per client address', () => {
  const PER_ADDRESS = 6;
  let service, streams = [];
  after(async () => { for (const s of streams) s.close(); await service?.cleanup(); });

  test(`past ${PER_ADDRESS} streams from one address, more are refused until one closes`, async () => {
    // Behind the proxy, nginx holds the limit for the whole deployment (deploy/nginx/vomlar.conf).
    service = await startService({ streamsPerClient: PER_ADDRESS, config: { streams_per_address: PER_ADDRESS } });
    const players = [];
    for (const seed of ['lan-1', 'lan-2', 'lan-3']) players.push(await signIn(service, makeWallet('caps-' + seed)));
    for (const p of players.slice(0, 2)) streams.push(...await openMany(service.base, p.token, PER_ADDRESS / 2));
    assert.deepEqual(streams.map((s) => s.status), Array(PER_ADDRESS).fill(200));

    const refused = await openEvents(service.base, players[2].token);
    streams.push(refused);
    assert.equal(refused.status, 429, refused.body);
    assert.match(JSON.parse(refused.body).error, /Too many live connections from your network/);
    if (!inCluster()) assert.equal(await metric(service, 'vomlar_event_streams_refused_total{reason="address"}'), 1);

    streams[0].close();
    const admitted = await waitFor(async () => {
      const s = await openEvents(service.base, players[2].token);
      streams.push(s);
      return s.status === 200 && s;
    }, 'a stream once another has closed');
    assert.equal(admitted.status, 200);
  });
});
