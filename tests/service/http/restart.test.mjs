import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { call, makeWallet, restartService, signIn, singleProcessOnly, startService, waitFor } from './harness.mjs';

describe('restart safety', { skip: singleProcessOnly('restarts one process on its own data') }, () => {
  const cleanups = [];
  after(async () => { for (const c of cleanups) await c(); });

  test('every acknowledged write survives SIGKILL during a burst', async () => {
    const service = await startService();
    const session = await signIn(service, makeWallet('restart'));
    const acked = [];
    let next = 1;
    let killed = false;
    // Eight writers in flight at once; the server is killed while they run.
    const writer = async () => {
      while (!killed) {
        const score = next++;
        try {
          const answer = await call(service, '/scores', { token: session.token, body: { game: 'tanuki', score } });
          if (answer.status === 200) acked.push(score);
        } catch {
          return; // the connection died with the server
        }
      }
    };
    const writers = Array.from({ length: 8 }, writer);
    await waitFor(() => acked.length >= 150, '150 acknowledged writes', 60000);
    killed = true;
    const { signal } = await service.kill();
    assert.equal(signal, 'SIGKILL');
    await Promise.all(writers);

    const again = await restartService(service);
    cleanups.push(() => again.cleanup());
    const board = await call(again, '/scores?game=tanuki', { token: session.token });
    assert.equal(board.status, 200);
    // Every acknowledged result is stored: the count covers them and the best is at least their best.
    assert.ok(board.json.me.games >= acked.length, `${board.json.me.games} stored, ${acked.length} acknowledged`);
    assert.ok(board.json.me.score >= Math.max(...acked));
    // And the service carries on writing after the restart.
    assert.equal((await call(again, '/scores', { token: session.token, body: { game: 'tanuki', score: 1e6 } })).status, 200);
    assert.equal((await call(again, '/scores?game=tanuki', { token: session.token })).json.me.games, board.json.me.games + 1);
  });
});
