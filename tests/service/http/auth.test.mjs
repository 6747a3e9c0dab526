import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { call, forgeToken, makeWallet, signIn, startService, waitFor } from './harness.mjs';

const PRIVATE = [
  ['GET', '/friends', undefined],
  ['POST', '/friends', { action: 'presence', app: 'vomlar', game: '', room: '' }],
  ['GET', '/dm', undefined],
  ['POST', '/dm', { to: '0x' + '1'.repeat(40), text: 'hi' }],
  ['GET', '/identity', undefined],
  ['POST', '/identity', { use: 'address', name: '0x' + '1'.repeat(40) }],
  ['POST', '/scores', { game: 'tanuki', score: 1 }],
  ['POST', '/playtime', { game: 'mars' }],
  ['GET', '/lastfm', undefined],
  ['POST', '/lastfm', { action: 'unlink' }],
  ['POST', '/signout', {}],
  ['POST', '/signout', { all: true }],
];
// Routes that serve anyone but refuse a bad session rather than ignore it.
const OPTIONAL = [
  ['GET', '/scores?game=tanuki'],
  ['GET', '/playtime'],
];

describe('sessions on private routes', () => {
  let service;
  let session, signedOut;
  const wallet = makeWallet('auth');
  before(async () => {
    service = await startService();
    session = await signIn(service, wallet);
    // Another session of the same player, ended on the service.
    signedOut = (await signIn(service, wallet)).token;
    const ended = await call(service, '/signout', { token: signedOut, body: {} });
    if (ended.status !== 200) throw new Error('sign-out failed: ' + ended.text);
    // Behind the proxy, each instance hears of it within a second.
    for (const instance of service.instances || [service])
      await waitFor(async () => (await call(instance, '/friends', { token: signedOut })).status === 401, 'the sign-out heard', 5000);
  });
  after(() => service.cleanup());

  const hour = 3600 * 1000;
  const tokens = {
    none: () => undefined,
    'signed with another secret': () => forgeToken({ address: wallet.address, career: wallet.address, exp: Date.now() + hour }, 'not-the-secret'),
    expired: () => forgeToken({ address: wallet.address, career: wallet.address, exp: Date.now() - 1000 }),
    'body changed after signing': () => {
      const [, mac] = session.token.split('.');
      const body = Buffer.from(JSON.stringify({ address: makeWallet('victim').address, career: 'x', exp: Date.now() + hour })).toString('base64url');
      return body + '.' + mac;
    },
    'not a token': () => 'garbage',
    'signed out': () => signedOut,
  };

  for (const [method, route, body] of PRIVATE) {
    for (const [kind, make] of Object.entries(tokens)) {
      test(`${method} ${route} with ${kind} token: 401`, async () => {
        const r = await call(service, route, { method, body, token: make() });
        assert.equal(r.status, 401);
        assert.equal(typeof r.json.error, 'string');
      });
    }
  }

  for (const [method, route] of OPTIONAL) {
    test(`${method} ${route}: open without a session, 401 with a bad one`, async () => {
      assert.equal((await call(service, route, { method })).status, 200);
      assert.equal((await call(service, route, { method, token: tokens.expired() })).status, 401);
      assert.equal((await call(service, route, { method, token: tokens['signed with another secret']() })).status, 401);
      assert.equal((await call(service, route, { method, token: tokens['signed out']() })).status, 401);
    });
  }

  test('a scheme other than Bearer is refused', async () => {
    const r = await call(service, '/friends', { headers: { Authorization: 'Basic ' + session.token } });
    assert.equal(r.status, 401);
  });

  test('the real session and a token signed with the server secret both pass', async () => {
    assert.equal((await call(service, '/friends', { token: session.token })).status, 200);
    const fresh = forgeToken({ address: wallet.address, career: wallet.address, exp: Date.now() + hour });
    assert.equal((await call(service, '/identity', { token: fresh })).status, 200);
  });
});
