// The primary dies under a steady stream of writes: a Patroni cluster of two (a primary and a
// synchronous standby, started by patroni_cluster.sh), the service reaching the primary through
// libpq's multi-host address with target_session_attrs=read-write. The primary's Patroni and
// PostgreSQL are killed with SIGKILL mid-stream; every result answered 200 must be on the new
// primary exactly once, no request may hang, and push streams must hear "resync".
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { makeWallet, signIn, startInstance, waitFor } from '../http/harness.mjs';
import { readyEvents } from '../http/event_client.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const state = process.env.VOMLAR_TEST_PATRONI_STATE;
const clusterScript = path.join(here, '..', 'patroni_cluster.sh');
// A request that takes longer than this is a hang: the gap must be answered, not waited out.
const LONGEST_ANSWER_MS = 5000;
const BEFORE_KILL = 40;
const AFTER_RECOVERY = 40;

const psql = (url, sql) => execFileSync('psql', [url, '-qAtc', sql], { encoding: 'utf8' }).trim();

test('a primary killed mid-stream: 503 with Retry-After in the gap, every acknowledged result kept once, resync', { timeout: 180000 }, async () => {
  const clusterUrl = readFileSync(path.join(state, 'url'), 'utf8').trim();
  psql(clusterUrl, 'CREATE DATABASE vomlar_failover');
  const database = clusterUrl.replace('/postgres?', '/vomlar_failover?');
  const service = await startInstance({ database });
  after(() => service.cleanup());

  const player = await signIn(service, makeWallet('failover-writer'));
  const stream = await readyEvents(service.base, player.token);
  after(() => stream.close());

  const acknowledged = [];
  const gapAnswers = [];
  let killedAt = 0;
  let firstAfterKill = 0;
  let slowest = 0;

  // Posts result `n` with its id until it is answered 200, as the launcher retries a result.
  async function post(n) {
    for (;;) {
      const started = Date.now();
      let status = 0;
      let retryAfter = null;
      try {
        const response = await fetch(service.api + '/scores', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + player.token },
          body: JSON.stringify({ game: 'tanuki', score: n, kills: 0, time: 0, amt: 0, place: 0, id: 'failover-' + n }),
          signal: AbortSignal.timeout(LONGEST_ANSWER_MS),
        });
        status = response.status;
        retryAfter = response.headers.get('retry-after');
        await response.text();
      } catch (e) {
        throw new Error(`result ${n} hung or failed after ${Date.now() - started} ms: ${e.message}`);
      }
      slowest = Math.max(slowest, Date.now() - started);
      if (status === 200) {
        acknowledged.push(n);
        if (killedAt && !firstAfterKill) firstAfterKill = Date.now();
        return;
      }
      gapAnswers.push({ status, retryAfter });
      await new Promise((r) => setTimeout(r, 200));
    }
  }

  let n = 0;
  while (n < BEFORE_KILL) await post(n++);
  // What keeps acknowledged commits: the standby confirms each one before the primary answers.
  assert.equal(psql(database, "SELECT string_agg(sync_state, ',') FROM pg_stat_replication"), 'sync');
  const leader = execFileSync(clusterScript, ['kill-leader', state], { encoding: 'utf8' }).trim();
  killedAt = Date.now();
  const beforeKill = acknowledged.length;
  while (!firstAfterKill) await post(n++);
  const recoveryMs = firstAfterKill - killedAt;
  for (let i = 0; i < AFTER_RECOVERY; i++) await post(n++);

  // Stored on the new primary: each acknowledged id once, nothing else.
  const rows = psql(database, "SELECT result_id, COUNT(*) FROM scores GROUP BY result_id ORDER BY result_id")
    .split('\n').filter(Boolean).map((line) => line.split('|'));
  const stored = new Map(rows.map(([id, count]) => [id, Number(count)]));
  const lost = acknowledged.filter((k) => !stored.has('failover-' + k));
  const repeated = [...stored].filter(([, count]) => count !== 1);
  const server = psql(database, 'SELECT inet_server_port()');

  console.log(`killed ${leader} (the primary) after ${beforeKill} acknowledged results; the first 200 again came `
    + `${recoveryMs} ms after the kill; ${acknowledged.length - beforeKill} acknowledged after it `
    + `(${acknowledged.length} in all, ${stored.size} stored on the new primary on port ${server}, lost ${lost.length}); `
    + `${gapAnswers.length} answers in the gap (${[...new Set(gapAnswers.map((a) => a.status))].join(', ')}); `
    + `slowest answer ${slowest} ms`);

  assert.deepEqual(lost, [], 'acknowledged results missing on the new primary');
  assert.deepEqual(repeated, [], 'results stored more than once');
  assert.equal(stored.size, acknowledged.length, 'rows for results never acknowledged');
  assert.ok(gapAnswers.length > 0, 'the kill was not seen at all');
  for (const answer of gapAnswers) {
    assert.equal(answer.status, 503);
    assert.equal(answer.retryAfter, '1');
  }
  // The primary moved: the database now answers from the other node.
  const clusterDir = readFileSync(path.join(state, 'dir'), 'utf8').trim();
  assert.notEqual(server, readFileSync(path.join(clusterDir, leader + '.pg'), 'utf8').trim());
  await waitFor(() => stream.hints.some((h) => h.kind === 'resync'), 'resync on the push stream', 40000);
});
