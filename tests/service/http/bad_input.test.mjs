import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { call, makeWallet, signIn, startService } from './harness.mjs';

const SQL = "x'); DROP TABLE players; --\"";
const LONG = 'y'.repeat(20000);
const HUGE = 'z'.repeat(15000);

describe('bad input', () => {
  let service, a, b;
  const alice = makeWallet('bad-alice');
  const bob = makeWallet('bad-bob');

  // Everything a player could see of the service's state, to show nothing changed.
  async function everything() {
    const parts = await Promise.all([
      call(service, '/friends', { token: a.token }), call(service, '/friends', { token: b.token }),
      call(service, '/dm', { token: b.token }), call(service, '/dm?with=' + alice.address, { token: b.token }),
      call(service, '/identity', { token: a.token }), call(service, '/scores?game=tanuki'),
      call(service, '/scores?game=moonbase'), call(service, '/playtime', { token: a.token }), call(service, '/lastfm', { token: a.token }),
    ]);
    return parts.map((p) => p.json);
  }

  before(async () => {
    service = await startService();
    [a, b] = await Promise.all([signIn(service, alice), signIn(service, bob)]);
    await call(service, '/friends', { token: a.token, body: { action: 'request', target: bob.address } });
    await call(service, '/friends', { token: b.token, body: { action: 'accept', target: alice.address } });
  });
  after(() => service.cleanup());

  // [route, body] pairs that must each be refused with a 4xx.
  const cases = [
    ['/friends', { action: 'request', target: SQL }],
    ['/friends', { action: 'request', target: LONG }],
    ['/friends', { action: 'accept', target: SQL }],
    ['/friends', { action: 'decline', target: LONG }],
    ['/friends', { action: SQL }],
    ['/friends', { action: 'presence', app: LONG }],
    ['/friends', { action: 'presence', app: 'vomlar', game: SQL }],
    ['/friends', { action: 'presence', app: 'vomlar', room: LONG }],
    ['/friends', { action: 'presence', app: 'gravepit', map: LONG }],
    ['/friends', { action: 'presence', app: 'gravepit', code: LONG }],
    ['/friends', { action: 'presence', app: 'gravepit', mode: LONG }],
    ['/friends', { action: 'presence', app: 'gravepit', state: LONG }],
    ['/friends', { action: ['request'], target: 'x' }],
    ['/dm', { to: SQL, text: 'hi' }],
    ['/dm', { to: bob.address, text: LONG }],
    ['/dm', { to: bob.address, text: { text: 'hi' } }],
    ['/dm', { to: bob.address, text: 'nul\u0000byte' }],
    ['/identity', { use: SQL, name: 'x' }],
    ['/identity', { use: 'eth', name: LONG }],
    ['/identity', { use: 'gravepit', name: SQL }],
    ['/scores', { game: SQL, score: 1 }],
    ['/scores', { game: LONG, score: 1 }],
    ['/scores', { game: 'tanuki', score: { $gt: 0 } }],
    ['/scores', { game: 'tanuki', score: true }],
    ['/playtime', { game: SQL }],
    ['/playtime', { game: null }],
    ['/lastfm', { action: SQL }],
    ['/lastfm', { action: 'finish', token: SQL }],
    ['/handoff', { action: 'claim', secret: SQL }],
    ['/handoff', { action: 'sign', id: SQL, signature: SQL }],
    ['/handoff', { action: 'claim', secret: LONG }],
  ];

  test('every bad field is a clear 4xx and nothing is stored', async () => {
    const before = await everything();
    for (const [route, body] of cases) {
      const r = await call(service, route, { token: a.token, body });
      const label = route + ' ' + JSON.stringify(body).slice(0, 80);
      assert.ok(r.status >= 400 && r.status < 500, `${label}: ${r.status}`);
      assert.equal(typeof r.json?.error, 'string', label);
    }
    assert.deepEqual(await everything(), before);
  });

  const raw = [
    ['a body that is not JSON', '{"action": "request", ', 400],
    ['a JSON list', '[1,2,3]', 400],
    ['a JSON string', '"hello"', 400],
    ['an empty body', '', 400],
    ['a body over the size limit', JSON.stringify({ to: bob.address, text: HUGE + HUGE }), 413],
  ];
  for (const [name, body, status] of raw) {
    test(`refused: ${name}`, async () => {
      const r = await call(service, '/dm', { token: a.token, raw: body });
      assert.equal(r.status, status);
      assert.equal(typeof r.json.error, 'string');
    });
  }

  test('text with SQL in it is kept exactly as sent where text belongs', async () => {
    const text = "Robert'); DROP TABLE messages;-- \\ % _ \" ` $1";
    assert.equal((await call(service, '/dm', { token: a.token, body: { to: bob.address, text } })).status, 200);
    const chat = await call(service, '/dm?with=' + alice.address, { token: b.token });
    assert.equal(chat.json.messages.at(-1).text, text);
    const q = await call(service, '/dm?with=' + encodeURIComponent(SQL), { token: b.token });
    assert.equal(q.status, 400);
  });

  test('a very long query or header is refused and the server keeps serving', async () => {
    const longQuery = await fetch(service.api + '/scores?game=' + 'q'.repeat(9000));
    assert.ok(longQuery.status >= 400 && longQuery.status < 500);
    const longAuth = await call(service, '/friends', { token: 'a'.repeat(6000) + '.' + 'b'.repeat(100) });
    assert.ok(longAuth.status >= 400 && longAuth.status < 500);
    assert.equal((await call(service, '/scores?game=tanuki')).status, 200);
  });
});
