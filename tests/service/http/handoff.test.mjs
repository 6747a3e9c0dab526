import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import {
  call, checksumAddress, claim, directDatabase, makeWallet, newSecret, personalSign, readSigninMessage, signHandoff, signIn,
  signinRequest, sleep, startService, tokenBody,
} from './harness.mjs';

// What an older service did after 24 hours: forget that a hand-off was signed.
function forgetHandoffs(service) {
  if (service.database === 'sqlite') execFileSync('sqlite3', [path.join(service.dataDir, 'vomlar.db'), 'DELETE FROM handoffs']);
  else execFileSync('psql', [directDatabase(service.database) || service.database, '-qc', 'DELETE FROM handoffs']);
}

describe('sign-in hand-off', () => {
  let service;
  before(async () => { service = await startService(); });
  after(() => service.cleanup());

  test('pending until signed, then a 12-hour token for the signer, once', async () => {
    const wallet = makeWallet('alice');
    const { secret, id } = newSecret();
    assert.deepEqual((await claim(service, secret)).json, { pending: true });

    const code = (id.slice(0, 4) + '-' + id.slice(4, 8)).toUpperCase();
    const info = await call(service, '/handoff?h=' + id);
    assert.equal(info.status, 200);
    assert.deepEqual(info.json, { id, code }, 'no message without the account that is to sign it');

    // The standard sign-in text: the page's host, the account, a statement naming VOMLAR and
    // the code, a nonce issued now, and a lifetime.
    const before = Date.now();
    const request = await signinRequest(service, wallet, id);
    const fields = readSigninMessage(request.message);
    assert.ok(fields, 'an EIP-4361 message:\n' + request.message);
    assert.equal(fields.domain, new URL(service.base).host);
    assert.equal(fields.uri, service.base + '/wallet');
    assert.equal(fields.address, checksumAddress(wallet.address));
    assert.equal(fields.statement, `Sign in to VOMLAR with connect code ${code}. This costs no gas and approves no transaction.`);
    assert.equal(fields.nonce, request.nonce);
    assert.equal(fields.requestId, id);
    assert.equal(fields.chainId, 1);
    assert.ok(fields.issuedAt >= before - 1000 && fields.issuedAt <= Date.now() + 1000);
    assert.equal(fields.expiresAt - fields.issuedAt, 300 * 1000);
    assert.notEqual((await signinRequest(service, wallet, id)).nonce, request.nonce, 'each request gets a nonce of its own');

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
    const requestA = await signinRequest(service, wallet, a.id);
    const signatureA = personalSign(wallet, requestA.message);
    // A's nonce and signature sent for B: the nonce was issued for A only.
    const replay = await call(service, '/handoff', {
      body: { action: 'sign', id: b.id, nonce: requestA.nonce, address: wallet.address, signature: signatureA },
    });
    assert.equal(replay.status, 400);
    assert.match(replay.json.error, /not issued by VOMLAR/);
    // Another account signing the message issued for this one.
    const mallory = makeWallet('mallory');
    const other = await call(service, '/handoff', {
      body: { action: 'sign', id: a.id, nonce: requestA.nonce, address: mallory.address, signature: personalSign(mallory, requestA.message) },
    });
    assert.equal(other.status, 400);
    assert.deepEqual((await claim(service, a.secret)).json, { pending: true });
    assert.deepEqual((await claim(service, b.secret)).json, { pending: true });
  });

  test('a signature over a nonce the service did not issue is refused', async () => {
    const wallet = makeWallet('forger');
    const { secret, id } = newSecret();
    const issued = await signinRequest(service, wallet, id);
    const madeUp = 'f'.repeat(32);
    const forged = issued.message.replace(`Nonce: ${issued.nonce}`, `Nonce: ${madeUp}`);
    for (const body of [
      { action: 'sign', id, nonce: madeUp, address: wallet.address, signature: personalSign(wallet, forged) },
      { action: 'sign', id, address: wallet.address, signature: personalSign(wallet, forged) },
      // The issued nonce with a text the service did not issue (a later expiry written in).
      { action: 'sign', id, nonce: issued.nonce, address: wallet.address, signature: personalSign(wallet, issued.message.replace(/Expiration Time: .*/, 'Expiration Time: 2999-01-01T00:00:00.000Z')) },
    ]) {
      const r = await call(service, '/handoff', { body });
      assert.equal(r.status, 400, r.text);
    }
    assert.deepEqual((await claim(service, secret)).json, { pending: true });
  });

  test('a used signature replayed, even after the hand-off is forgotten, signs no one in', async () => {
    const wallet = makeWallet('replayed');
    const { secret, id } = newSecret();
    const issued = await signinRequest(service, wallet, id);
    const body = { action: 'sign', id, nonce: issued.nonce, address: wallet.address, signature: personalSign(wallet, issued.message) };
    assert.equal((await call(service, '/handoff', { body })).status, 200);
    assert.ok((await claim(service, secret)).json.token);
    forgetHandoffs(service);
    const again = await call(service, '/handoff', { body });
    assert.equal(again.status, 409, again.text);
    assert.match(again.json.error, /already used/);
    assert.deepEqual((await claim(service, secret)).json, { pending: true });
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

  test('a signature sent after its lifetime is refused, and once forgotten it was never issued', async () => {
    const wallet = makeWallet('late-signer');
    const { secret, id } = newSecret();
    const issued = await signinRequest(service, wallet, id);
    const body = { action: 'sign', id, nonce: issued.nonce, address: wallet.address, signature: personalSign(wallet, issued.message) };
    await sleep(1500);
    const late = await call(service, '/handoff', { body });
    assert.equal(late.status, 410, late.text);
    // Issuing another nonce drops the expired ones; the replay then finds nothing it was issued for.
    await signinRequest(service, wallet, newSecret().id);
    forgetHandoffs(service);
    const later = await call(service, '/handoff', { body });
    assert.equal(later.status, 400, later.text);
    assert.match(later.json.error, /not issued by VOMLAR/);
    assert.deepEqual((await claim(service, secret)).json, { pending: true });
  });
});
