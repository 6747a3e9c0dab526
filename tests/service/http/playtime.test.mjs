import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { call, makeWallet, signIn, sleep, startService } from './harness.mjs';

describe('playtime', () => {
  let service, a, b;
  const beat = (who, game) => call(service, '/playtime', { token: who.token, body: { game } });
  const times = async (who) => (await call(service, '/playtime', { token: who && who.token })).json.games;

  before(async () => {
    // Gaps up to 3 s count in this test; longer ones are breaks. Short gaps are 1.1 s, long
    // ones 4 s, so a slow machine that delays a beat by well over a second changes nothing.
    service = await startService({ config: { longest_beat_gap_seconds: 3 } });
    [a, b] = await Promise.all([signIn(service, makeWallet('pt-a')), signIn(service, makeWallet('pt-b'))]);
  });
  after(() => service.cleanup());

  test('the time between consecutive beats counts, a long gap does not', async () => {
    assert.equal((await beat(a, 'mars')).status, 200);
    assert.equal((await times(a)).mars.mine, 0, 'a first beat only starts the clock');
    await sleep(1200);
    await beat(a, 'mars');
    const afterShortGap = (await times(a)).mars.mine;
    assert.ok(afterShortGap >= 1 && afterShortGap <= 3, `short gap credited, got ${afterShortGap}`);

    await sleep(4000);
    await beat(a, 'mars');
    assert.equal((await times(a)).mars.mine, afterShortGap, 'a gap over the cap credits nothing');

    await sleep(1100);
    await beat(a, 'mars');
    assert.ok((await times(a)).mars.mine >= afterShortGap + 1, 'counting goes on after the break');
  });

  test('per game, for all players, with the number of players; mine is null signed out', async () => {
    await beat(b, 'mars');
    await beat(b, 'terra');
    await sleep(1100);
    await beat(b, 'mars');
    const mine = await times(a);
    const theirs = await times(b);
    const all = await times();
    assert.equal(all.mars.players, 2);
    assert.equal(all.mars.all, mine.mars.mine + theirs.mars.mine);
    assert.equal(all.terra.players, 0, 'a single beat is no time played yet');
    assert.equal(all.mars.mine, null);
    assert.equal(theirs.terra.mine, 0);
    assert.equal(Object.keys(all).length, 13);
  });

  test('beats need a session and a known game', async () => {
    assert.equal((await call(service, '/playtime', { body: { game: 'mars' } })).status, 401);
    for (const [body, status] of [[{ game: 'pong' }, 404], [{ game: 5 }, 400], [{}, 400], [{ game: 'x'.repeat(5000) }, 400]]) {
      const r = await call(service, '/playtime', { token: a.token, body });
      assert.equal(r.status, status, JSON.stringify(body).slice(0, 40));
      assert.equal(typeof r.json.error, 'string');
    }
    assert.equal((await times()).pong, undefined);
  });
});
