import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  call, claim, makeWallet, newSecret, personalSign, signHandoff, signIn, sleep, startService, tokenBody,
} from './harness.mjs';

describe('sign-in hand-off', () => {
  let service;
  before(async () => { service = await startService(); });
  after(() => service.cleanup());

  test('pending until signed, then a 12-hour token for the signer, once', async () => {
    const wallet = makeWallet('alice');
    const { secret, id } = newSecret();
    assert.deepEqual((await claim(service, secret)).json, { pending: true });

    const info = await call(service, '/handoff?h=' + id);
    assert.equal(info.status, 200);
    assert.equal(info.json.code, (id.slice(0, 4) + '-' + id.slice(4, 8)).toUpperCase());
    assert.ok(info.json.message.includes(id), 'the signed message names the hand-off id');

    const signed = await signHandoff(service, wallet, id);
    assert.equal(signed.status, 200, signed.text);
    assert.equal(signed.json.address, wallet.address);

    const first = await claim(service, secret);
    assert.equal(first.status, 200, first.text);
    assert.equal(first.json.address, wallet.address);
    assert.equal(first.json.career, wallet.address);
    const body = tokenBody(first.json.token);
    assert.equal(body.address, wallet.address);
    const hours = (body.exp - Date.now()) / 3600000;
    assert.ok(hours > 11.9 && hours <= 12, `token lasts 12 hours, got ${hours}`);

    const again = await claim(service, secret);
    assert.equal(again.status, 409);
    assert.match(again.json.error, /already used/);
  });

  test('a wrong secret never gets the session', async () => {
    const { secret, id } = newSecret();
    await signHandoff(service, makeWallet('bob'), id);
    const wrong = newSecret().secret;
    assert.deepEqual((await claim(service, wrong)).json, { pending: true });
    // The right secret still works afterwards.
    assert.ok((await claim(service, secret)).json.token);
  });

  const refusals = [
    ['secret too short', { action: 'claim', secret: 'abcd' }, 400],
    ['secret not hex', { action: 'claim', secret: 'z'.repeat(64) }, 400],
    ['secret not text', { action: 'claim', secret: 12 }, 400],
    ['unknown action', { action: 'steal' }, 400],
    ['missing action', {}, 400],
    ['id not hex', { action: 'sign', id: 'x'.repeat(32), signature: '0x00' }, 400],
    ['signature garbage', { action: 'sign', id: 'a'.repeat(32), signature: '0x1234' }, 400],
  ];
  for (const [name, body, status] of refusals) {
    test(`refused: ${name}`, async () => {
      const r = await call(service, '/handoff', { body });
      assert.equal(r.status, status);
      assert.equal(typeof r.json.error, 'string');
    });
  }

  test('a signature for another hand-off or by another account is refused', async () => {
    const wallet = makeWallet('carol');
    const a = newSecret();
    const b = newSecret();
    const messageA = (await call(service, '/handoff?h=' + a.id)).json.message;
    // Replaying A's signature for B recovers some other key, not the wallet.
    const replay = await call(service, '/handoff', {
      body: { action: 'sign', id: b.id, address: wallet.address, signature: personalSign(wallet, messageA) },
    });
    assert.equal(replay.status, 400);
    const other = await call(service, '/handoff', {
      body: { action: 'sign', id: a.id, address: makeWallet('mallory').address, signature: personalSign(wallet, messageA) },
    });
    assert.equal(other.status, 400);
    assert.deepEqual((await claim(service, a.secret)).json, { pending: true });
    assert.deepEqual((await claim(service, b.secret)).json, { pending: true });
  });

  test('a hand-off is signed once: a second signature cannot replace the first', async () => {
    const { secret, id } = newSecret();
    assert.equal((await signHandoff(service, makeWallet('dave'), id)).status, 200);
    const second = await signHandoff(service, makeWallet('eve'), id);
    assert.equal(second.status, 409);
    assert.equal((await claim(service, secret)).json.address, makeWallet('dave').address);
  });

  test('two claims at once: exactly one wins', async () => {
    const { secret, id } = newSecret();
    await signHandoff(service, makeWallet('frank'), id);
    const answers = await Promise.all(Array.from({ length: 8 }, () => claim(service, secret)));
    assert.equal(answers.filter((a) => a.status === 200).length, 1);
    assert.ok(answers.filter((a) => a.status !== 200).every((a) => a.status === 409));
  });

  test('the session works on private routes', async () => {
    const session = await signIn(service, makeWallet('grace'));
    const friends = await call(service, '/friends', { token: session.token });
    assert.equal(friends.status, 200);
    assert.deepEqual(friends.json, { friends: [], incoming: [], outgoing: [] });
  });
});

describe('expired hand-off', () => {
  let service;
  before(async () => { service = await startService({ config: { handoff_ttl_seconds: 1 } }); });
  after(() => service.cleanup());

  test('a signature older than the hand-off lifetime cannot be claimed', async () => {
    const { secret, id } = newSecret();
    await signHandoff(service, makeWallet('heidi'), id);
    await sleep(1500);
    const late = await claim(service, secret);
    assert.equal(late.status, 410);
    assert.match(late.json.error, /expired/);
  });
});
