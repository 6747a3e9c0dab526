// POST /api/signout ends a session on the service, not only on one machine: on every instance
// within a second, with any event stream open under it.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { call, forgeToken, makeWallet, signIn, startInstance, startService, tokenBody, waitFor } from './harness.mjs';
import { readyEvents } from './event_client.mjs';

describe('signing out', () => {
  let service, instances;
  before(async () => {
    service = await startService();
    // Several processes on one database: the deployment's instances, or a second process on
    // the same SQLite file or PostgreSQL database.
    if (service.instances) instances = service.instances;
    else {
      const database = service.database === 'sqlite' ? 'sqlite:' + path.join(service.dataDir, 'vomlar.db') : service.database;
      instances = [service, await startInstance({ database })];
    }
  });
  after(async () => {
    if (!service.instances) await instances[1]?.cleanup();
    await service.cleanup();
  });

  const friends = (where, session) => call(where, '/friends', { token: session.token });

  test('a token carries its own id and issue time beside address, career and exp', async () => {
    const session = await signIn(service, makeWallet('signout-body'));
    const body = tokenBody(session.token);
    assert.deepEqual(Object.keys(body).sort(), ['address', 'career', 'exp', 'iat', 'jti']);
    assert.match(body.jti, /^[0-9a-f]{32}$/);
    assert.ok(Math.abs(body.iat - Date.now()) < 60000);
  });

  test('ends that session on every instance within a second, and its open event stream', async () => {
    const wallet = makeWallet('signout-one');
    const [first, second] = [await signIn(instances[0], wallet), await signIn(instances[0], wallet)];
    const stream = await readyEvents(instances.at(-1).base, first.token);

    const answer = await call(instances[0], '/signout', { token: first.token, body: {} });
    assert.equal(answer.status, 200, answer.text);
    assert.deepEqual(answer.json, { ok: true });
    const signedOut = Date.now();
    const refusedAfter = await Promise.all(instances.map(async (instance) => {
      await waitFor(async () => (await friends(instance, first)).status === 401, 'the old token refused', 5000);
      return Date.now() - signedOut;
    }));
    assert.ok(refusedAfter.every((ms) => ms < 1000), `refused after ${refusedAfter.join(', ')} ms`);
    const refused = await friends(instances[0], first);
    assert.match(refused.json.error, /signed out/);
    await waitFor(() => stream.endedCleanly, 'the stream under the old token closed', 5000);

    for (const instance of instances) assert.equal((await friends(instance, second)).status, 200, 'the other session lives on');
  });

  test('"all" ends every session of the player, and no one else\'s; a new sign-in works', async () => {
    const wallet = makeWallet('signout-all');
    const [one, two] = [await signIn(instances[0], wallet), await signIn(instances.at(-1), wallet)];
    const bystander = await signIn(instances[0], makeWallet('signout-bystander'));
    const stream = await readyEvents(instances.at(-1).base, two.token);

    const answer = await call(instances[0], '/signout', { token: one.token, body: { all: true } });
    assert.equal(answer.status, 200, answer.text);
    for (const instance of instances) {
      await waitFor(async () => (await friends(instance, two)).status === 401, 'the second token refused', 5000);
      assert.equal((await friends(instance, one)).status, 401);
      assert.equal((await friends(instance, bystander)).status, 200);
    }
    await waitFor(() => stream.endedCleanly, 'the stream under the second token closed', 5000);
    const again = await signIn(instances[0], wallet);
    assert.equal((await friends(instances.at(-1), again)).status, 200);
  });

  test('a board answer kept for the token is not served after it', async () => {
    const session = await signIn(instances[0], makeWallet('signout-board'));
    const board = (where) => call(where, '/scores?game=tanuki', { token: session.token });
    for (const instance of instances) assert.equal((await board(instance)).status, 200);
    await call(instances[0], '/signout', { token: session.token, body: {} });
    for (const instance of instances) await waitFor(async () => (await board(instance)).status === 401, 'the board refusing the token', 5000);
  });

  test('a token from before tokens had ids is ended too', async () => {
    const wallet = makeWallet('signout-old');
    const old = { token: forgeToken({ address: wallet.address, career: wallet.address, exp: Date.now() + 3600e3 }) };
    const other = { token: forgeToken({ address: wallet.address, career: wallet.address, exp: Date.now() + 3600e3 + 1 }) };
    assert.equal((await friends(instances[0], old)).status, 200);
    assert.equal((await call(instances[0], '/signout', { token: old.token, body: {} })).status, 200);
    await waitFor(async () => (await friends(instances.at(-1), old)).status === 401, 'the old-style token refused', 5000);
    assert.equal((await friends(instances.at(-1), other)).status, 200);
    const fresh = await signIn(instances[0], wallet);
    assert.equal((await call(instances[0], '/signout', { token: fresh.token, body: { all: true } })).status, 200);
    await waitFor(async () => (await friends(instances.at(-1), other)).status === 401, '"all" reaching the old-style token', 5000);
  });

  test('bad bodies and missing sessions', async () => {
    const session = await signIn(instances[0], makeWallet('signout-bad'));
    assert.equal((await call(instances[0], '/signout', { body: {} })).status, 401);
    assert.equal((await call(instances[0], '/signout', { token: session.token, body: { all: 'yes' } })).status, 400);
    assert.equal((await friends(instances[0], session)).status, 200, 'a refused sign-out ends nothing');
  });
});
