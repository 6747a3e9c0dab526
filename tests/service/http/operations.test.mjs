// What an operator, a proxy and an orchestrator rely on: bodies over the limit answered before
// the connection closes, /healthz, /readyz and /metrics, and pool connections given back.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { call, deadUrl, freshDatabase, inCluster, makeWallet, onPostgres, signIn, startFake, startInstance, startService, waitFor } from './harness.mjs';

// Sends the whole body whatever comes back first; rejects when the connection breaks.
function postLarge(url, body, headers) {
  return new Promise((resolve, reject) => {
    const request = http.request(url, { method: 'POST', headers }, (response) => {
      let text = '';
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, text, headers: response.headers }));
    });
    request.on('error', reject);
    request.end(body);
  });
}

describe('bodies far over the limit', () => {
  let service;
  before(async () => { service = await startService(); });
  after(() => service.cleanup());

  const big = Buffer.alloc(8 * 1024 * 1024, ' ');
  const cases = [
    ['8 MiB with its length announced', { 'Content-Type': 'application/json', 'Content-Length': String(big.length) }],
    ['8 MiB in chunks', { 'Content-Type': 'application/json', 'Transfer-Encoding': 'chunked' }],
  ];
  for (const [name, headers] of cases) {
    test(`get 413 with an error, read in full before the connection closes: ${name}`, async () => {
      for (let i = 0; i < 3; i++) {
        const answer = await postLarge(service.api + '/playtime', big, headers);
        assert.equal(answer.status, 413, answer.text);
        assert.equal(typeof JSON.parse(answer.text).error, 'string');
      }
      assert.equal((await call(service, '/scores?game=tanuki')).status, 200);
    });
  }
});

describe('health, readiness and metrics', () => {
  const cleanups = [];
  after(async () => { for (const c of cleanups) await c(); });
  const text = async (url) => { const r = await fetch(url); return { status: r.status, body: await r.text(), type: r.headers.get('content-type') }; };

  test('/healthz and /readyz answer while the process and the database do', async () => {
    const service = await startService();
    cleanups.push(() => service.cleanup());
    assert.deepEqual(JSON.parse((await text(service.base + '/healthz')).body), { ok: true });
    const ready = await text(service.base + '/readyz');
    assert.equal(ready.status, 200, ready.body);
    assert.equal((await fetch(service.base + '/healthz', { method: 'POST' })).status, 405);
  });

  test('/metrics counts requests by route and status, latency, connections, the pool and upstreams', async () => {
    const upstream = await startFake(() => ({ roster: [] }));
    cleanups.push(() => upstream.close());
    const service = await startInstance({ config: { upstreams: { operators: [upstream.url], social: [await deadUrl()] } } });
    cleanups.push(() => service.cleanup());
    await call(service, '/scores?game=tanuki');
    await call(service, '/scores?game=tanuki');
    await call(service, '/no-such-route');
    await call(service, '/operators');
    await call(service, '/social');
    const metrics = await text(service.metrics + '/metrics');
    assert.equal(metrics.status, 200);
    assert.match(metrics.type, /^text\/plain/);
    const value = (pattern) => {
      const m = new RegExp('^' + pattern + ' (\\S+)$', 'm').exec(metrics.body);
      assert.ok(m, `no ${pattern} in\n${metrics.body}`);
      return Number(m[1]);
    };
    assert.equal(value('vomlar_requests_total\\{route="/api/scores",method="GET",status="200"\\}'), 2);
    assert.equal(value('vomlar_requests_total\\{route="other",method="GET",status="404"\\}'), 1);
    assert.ok(value('vomlar_request_duration_seconds_count') >= 5);
    assert.equal(value('vomlar_request_duration_seconds_bucket\\{le="\\+Inf"\\}'), value('vomlar_request_duration_seconds_count'));
    assert.ok(value('vomlar_open_connections') >= 1);
    assert.ok(value('vomlar_db_pool_size') >= 1);
    assert.equal(value('vomlar_db_pool_waiting'), 0);
    assert.ok(value('vomlar_db_pool_in_use') >= 0);
    assert.ok(value('vomlar_upstream_calls_total') >= 2);
    assert.ok(value('vomlar_upstream_failures_total') >= 1);
    assert.doesNotMatch(metrics.body, /no-such-route/, 'a path as sent never becomes a label');
  });

  test('with a metrics address, /metrics and /readyz are served there only', async () => {
    const service = await startInstance({ args: ['--metrics-listen', '127.0.0.1:0'] });
    cleanups.push(() => service.cleanup());
    assert.notEqual(service.metrics, service.base);
    const cases = [
      [service.base, '/metrics', 404], [service.base, '/readyz', 404], [service.base, '/healthz', 200],
      [service.metrics, '/metrics', 200], [service.metrics, '/readyz', 200], [service.metrics, '/healthz', 200],
    ];
    for (const [base, route, status] of cases) assert.equal((await fetch(base + route)).status, status, base + route);
  });

  test('idle database connections are closed after pool_idle_seconds', async () => {
    const service = await startInstance({ config: { pool_idle_seconds: 1 } });
    cleanups.push(() => service.cleanup());
    await Promise.all(Array.from({ length: 8 }, () => call(service, '/playtime')));
    const open = async () => Number(/^vomlar_db_pool_open (\d+)$/m.exec(await (await fetch(service.metrics + '/metrics')).text())[1]);
    assert.ok(await open() >= 1);
    await waitFor(async () => (await open()) === 0, 'the pool to close its idle connections', 15000);
    assert.equal((await call(service, '/playtime')).status, 200, 'and it opens one again when needed');
  });

  test('/readyz answers 503 within its deadline while the database refuses, and 200 once it is back',
    { skip: !onPostgres() && 'SQLite is a file in the process: there is no server to take away' }, async () => {
      const service = await startService();
      cleanups.push(() => service.cleanup());
      const admin = readFileSync(process.env.VOMLAR_TEST_PG_URL_FILE, 'utf8').trim();
      const name = new URL(service.database).pathname.slice(1);
      const psql = (sql) => execFileSync('psql', [admin, '-qAtc', sql]);
      psql(`ALTER DATABASE ${name} ALLOW_CONNECTIONS false`);
      psql(`SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '${name}'`);
      try {
        const started = Date.now();
        const refused = await text(service.metrics + '/readyz');
        assert.equal(refused.status, 503, refused.body);
        assert.equal(typeof JSON.parse(refused.body).error, 'string');
        assert.ok(Date.now() - started < 10000, 'answered within its deadline');
      } finally {
        psql(`ALTER DATABASE ${name} ALLOW_CONNECTIONS true`);
      }
      await waitFor(async () => (await text(service.metrics + '/readyz')).status === 200, 'ready again', 60000);
    });
});

describe('statements prepared per connection, with no transaction pooler in between',
  { skip: (!onPostgres() || inCluster()) && 'a setting for direct PostgreSQL connections only' }, () => {
    const cleanups = [];
    after(async () => { for (const c of cleanups) await c(); });

    test('two instances on one database serve each other\'s writes, each statement run many times', async () => {
      const database = freshDatabase();
      const [one, two] = await Promise.all([0, 1].map(() => startInstance({ database, config: { prepared_statements: true } })));
      cleanups.push(() => one.cleanup(), () => two.cleanup());
      const session = await signIn(one, makeWallet('prepared'));
      for (let i = 0; i < 5; i++) {
        const via = i % 2 ? two : one;
        assert.equal((await call(via, '/scores', { token: session.token, body: { game: 'tanuki', score: i, id: 'p' + (i % 3) } })).status, 200);
        assert.equal((await call(via, '/playtime', { token: session.token, body: { game: 'tanuki' } })).status, 200);
      }
      const board = await call(two, '/scores?game=tanuki', { token: session.token });
      assert.deepEqual([board.json.me.games, board.json.me.score], [3, 2]);
    });
  });
