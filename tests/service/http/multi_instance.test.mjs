// Several instances on one PostgreSQL database: they migrate together at start and share
// every player's state, so any instance can serve any request.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { call, claim, freshDatabase, makeWallet, newSecret, onPostgres, signHandoff, signIn, startService } from './harness.mjs';

describe('instances sharing one PostgreSQL database', { skip: !onPostgres() && 'PostgreSQL only' }, () => {
  const services = [];
  after(async () => { for (const s of services) await s.cleanup(); });

  test('start together on an empty database, then serve each other\'s players', async () => {
    const database = freshDatabase();
    services.push(...(await Promise.all([startService({ database }), startService({ database }), startService({ database })])));
    const [one, two, three] = services;

    const a = await signIn(one, makeWallet('multi-a'));
    const b = await signIn(two, makeWallet('multi-b'));
    assert.equal((await call(three, '/friends', { token: a.token, body: { action: 'request', target: b.address } })).status, 200);
    assert.equal((await call(one, '/friends', { token: b.token, body: { action: 'accept', target: a.address } })).status, 200);
    assert.equal((await call(two, '/dm', { token: a.token, body: { to: b.address, text: 'across instances' } })).status, 200);
    assert.deepEqual((await call(three, '/dm', { token: b.token })).json.unread, { [a.address]: 1 });

    await call(one, '/scores', { token: a.token, body: { game: 'tanuki', score: 77 } });
    assert.equal((await call(two, '/scores?game=tanuki', { token: a.token })).json.me.score, 77);

    // A hand-off signed through one instance is claimed once, whichever instances are asked.
    const { secret, id } = newSecret();
    assert.equal((await signHandoff(one, makeWallet('multi-c'), id)).status, 200);
    const claims = await Promise.all([two, three, one].map((s) => claim(s, secret)));
    assert.deepEqual(claims.map((c) => c.status).sort(), [200, 409, 409]);
  });
});
