// What only a deployment of several instances shows: nginx round-robin in front of three
// instances on one PostgreSQL through pgbouncer in transaction mode (see cluster.mjs).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { after, describe, test } from 'node:test';
import { call, directDatabase, freshDatabase, inCluster, makeWallet, signIn, startFake, startInstance, startService, waitFor } from './harness.mjs';

const clusterOnly = !inCluster() && 'needs the deployment that service_cluster starts (nginx, three instances, pgbouncer)';

describe('a deployment of three instances', { skip: clusterOnly }, () => {
  const cleanups = [];
  after(async () => { for (const c of cleanups.reverse()) await c(); });

  test('a name chosen on one instance is kept by another whose cache says the wallet lacks it', async () => {
    const wallet = makeWallet('cluster-name');
    let held = null;
    const resolver = await startFake(({ path }) => (path === '/eth/' + wallet.address ? { name: held } : { name: null }));
    cleanups.push(() => resolver.close());
    // Answers are reused for ten minutes: only a fresh question can contradict one.
    const deployment = await startService({ config: { cache_seconds: 600, upstreams: { names: { eth: resolver.url + '/eth/{address}' } } } });
    cleanups.push(() => deployment.cleanup());
    const [stale, chooser, third] = deployment.instances;
    const session = await signIn(chooser, wallet);
    // The stale instance learns that the wallet holds no name.
    assert.equal((await call(stale, '/identity', { token: session.token })).json.options.eth, '');

    held = 'keeper.eth';
    const chose = await call(chooser, '/identity', { token: session.token, body: { use: 'eth', name: 'keeper.eth' } });
    assert.equal(chose.status, 200, chose.text);

    // Every instance answers the same: the stale one asks the source before it drops anything.
    for (const instance of [stale, chooser, third]) {
      const seen = await call(instance, '/identity', { token: session.token });
      assert.deepEqual(seen.json.chosen, { kind: 'eth', name: 'keeper.eth' }, `instance on ${instance.port}`);
    }
    const stored = execFileSync('psql', [deployment.database, '-Atqc', 'SELECT name FROM identities'], { encoding: 'utf8' });
    assert.equal(stored.trim(), 'keeper.eth');
    // Choosing it again on the stale instance is no refusal either.
    assert.equal((await call(stale, '/identity', { token: session.token, body: { use: 'eth', name: 'keeper.eth' } })).status, 200);
    // (Releasing a name that did leave the wallet is in data_faults.test.mjs: it takes a fresh
    // "no", which a cache of ten minutes holds back here.)
  });

  // Requests as fast as a few clients send them, through nginx's round-robin, for `seconds`.
  async function flood(deployment, route, token, seconds) {
    const statuses = [];
    const started = Date.now();
    const client = async () => {
      while (Date.now() - started < seconds * 1000) statuses.push((await call(deployment, route, { token })).status);
    };
    await Promise.all(Array.from({ length: 6 }, client));
    return { statuses, elapsed: (Date.now() - started) / 1000 };
  }

  const limits = [
    ['per client address', { rate_per_address: 8, rate_per_token: 0 }, 8, '/playtime', false],
    ['per signed-in player', { rate_per_address: 0, rate_per_token: 8 }, 8, '/scores?game=tanuki', true],
  ];
  for (const [name, config, rate, route, signedIn] of limits) {
    test(`the rate limit ${name} holds for the whole deployment`, async () => {
      const deployment = await startService({ config });
      cleanups.push(() => deployment.cleanup());
      const token = signedIn ? (await signIn(deployment.instances[0], makeWallet('cluster-rate'))).token : undefined;
      const { statuses, elapsed } = await flood(deployment, route, token, 3);
      const passed = statuses.filter((s) => s === 200).length;
      const refused = statuses.filter((s) => s === 429).length;
      assert.equal(passed + refused, statuses.length, `only 200 and 429: ${[...new Set(statuses)]}`);
      // A full bucket (three seconds' worth) plus the refill while the flood ran.
      const allowed = rate * 3 + rate * elapsed;
      assert.ok(refused > 0, `the limit was reached (${statuses.length} requests)`);
      assert.ok(passed <= allowed * 1.1, `${passed} passed in ${elapsed.toFixed(2)} s, at most ${allowed.toFixed(1)} allowed`);
      // The refill is not a floor: on a loaded machine the clients may stall and leave it unused.
      // The full bucket is, as nothing has been spent from it before the flood.
      assert.ok(passed >= rate * 3 - 1, `${passed} passed, at least the full bucket of ${rate * 3} allowed`);
    });
  }

  test('a body far over the limit gets 413 through the proxy, and no instance is marked down', async () => {
    const deployment = await startService();
    cleanups.push(() => deployment.cleanup());
    const session = await signIn(deployment, makeWallet('cluster-413'));
    const big = Buffer.alloc(8 * 1024 * 1024, 'a');
    for (let i = 0; i < 4; i++) {
      const answer = await new Promise((resolve, reject) => {
        const request = http.request(deployment.api + '/scores', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'Content-Length': big.length, Authorization: 'Bearer ' + session.token },
        }, (response) => {
          let text = '';
          response.on('data', (chunk) => { text += chunk; });
          response.on('end', () => resolve({ status: response.statusCode, text }));
        });
        request.on('error', reject);
        request.end(big);
      });
      assert.equal(answer.status, 413, answer.text);
      assert.equal(typeof JSON.parse(answer.text).error, 'string');
    }
    const after = await Promise.all(Array.from({ length: 12 }, () => call(deployment, '/scores?game=tanuki')));
    assert.deepEqual([...new Set(after.map((a) => a.status))], [200]);
    const proxyLog = readFileSync(deployment.nginx.dir + '/error.log', 'utf8');
    assert.doesNotMatch(proxyLog, /reset by peer|prematurely closed|upstream server temporarily disabled|Broken pipe/, proxyLog);
  });

  test('an instance killed while results are posted loses no acknowledged result', async () => {
    const deployment = await startService();
    cleanups.push(() => deployment.cleanup());
    const session = await signIn(deployment, makeWallet('cluster-kill'));
    const acked = new Set();
    let next = 0;
    let stop = false;
    // Each writer sends its result until some instance acknowledges it, with the same id
    // every time, as the launcher does after a lost answer.
    const writer = async () => {
      while (!stop) {
        const id = 'kill-' + next++;
        for (let attempt = 0; attempt < 50 && !stop; attempt++) {
          const answer = await call(deployment, '/scores', { token: session.token, body: { game: 'tanuki', score: 1, id } }).catch(() => null);
          if (answer && answer.status === 200) { acked.add(id); break; }
        }
      }
    };
    const writers = Array.from({ length: 8 }, writer);
    await waitFor(() => acked.size >= 100, '100 acknowledged results', 60000);
    const { signal } = await deployment.instances[1].kill();
    assert.equal(signal, 'SIGKILL');
    const atKill = acked.size;
    await waitFor(() => acked.size >= atKill + 100, '100 more after the kill', 60000);
    stop = true;
    await Promise.all(writers);

    const stored = new Set(execFileSync('psql', [deployment.database, '-Atqc', 'SELECT result_id FROM scores'], { encoding: 'utf8' }).trim().split('\n'));
    const lost = [...acked].filter((id) => !stored.has(id));
    assert.deepEqual(lost, [], 'every acknowledged result is stored');
    const games = (await call(deployment, '/scores?game=tanuki', { token: session.token })).json.me.games;
    assert.equal(games, stored.size, 'each stored once, retries included');
  });

  // Three deployments started at once once answered a friend request on one database and its
  // acceptance on another: the proxy's free port had been taken by another test's instance
  // before nginx could bind it, nginx failed, and the harness took the instance's answer for
  // nginx's. Here another instance holds the port the deployment is given first.
  test('a proxy port taken by another instance is not mistaken for the deployment\'s proxy', async () => {
    const stranger = await startInstance({ single: true });
    cleanups.push(() => stranger.cleanup());
    const deployment = await startService({ proxyPort: stranger.port });
    cleanups.push(() => deployment.cleanup());
    assert.notEqual(deployment.port, stranger.port);
    const a = await signIn(deployment, makeWallet('port-a'));
    const b = await signIn(deployment, makeWallet('port-b'));
    assert.equal((await call(deployment, '/friends', { token: a.token, body: { action: 'request', target: b.address } })).status, 200);
    const accepted = await call(deployment.instances[2], '/friends', { token: b.token, body: { action: 'accept', target: a.address } });
    assert.equal(accepted.status, 200, accepted.text);
    const strangers = execFileSync('psql', [stranger.database, '-Atqc', 'SELECT COUNT(*) FROM players'], { encoding: 'utf8' });
    assert.equal(strangers.trim(), '0');
  });

  // Nine instances (three deployments' worth) started at the same moment on one empty database,
  // each then serving a step of a friendship the others began. VOMLAR_START_ROUNDS repeats it.
  const rounds = Number(process.env.VOMLAR_START_ROUNDS || 1);
  test(`nine instances started together on an empty database serve each other's players (${rounds} round${rounds > 1 ? 's' : ''})`, { timeout: 600000 }, async () => {
    for (let round = 0; round < rounds; round++) {
      const database = freshDatabase();
      const config = { listen_database: directDatabase(database) };
      const nine = await Promise.all(Array.from({ length: 9 }, () => startInstance({ database, config, single: true })));
      try {
        await Promise.all(nine.map(async (_, i) => {
          const at = (k) => nine[(i + k) % nine.length];
          const a = await signIn(at(0), makeWallet(`nine-${i}-a`));
          const b = await signIn(at(1), makeWallet(`nine-${i}-b`));
          const asked = await call(at(2), '/friends', { token: a.token, body: { action: 'request', target: b.address } });
          assert.equal(asked.status, 200, `round ${round}, pair ${i}: request: ${asked.text}`);
          const accepted = await call(at(3), '/friends', { token: b.token, body: { action: 'accept', target: a.address } });
          assert.equal(accepted.status, 200, `round ${round}, pair ${i}: accept on another instance: ${accepted.text}`);
          const seen = await call(at(4), '/friends', { token: a.token });
          assert.deepEqual(seen.json.friends.map((f) => f.address), [b.address], `round ${round}, pair ${i}`);
        }));
      } finally {
        await Promise.all(nine.map((s) => s.cleanup()));
      }
    }
  });
});
