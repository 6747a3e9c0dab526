import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { call, makeWallet, signIn, startService } from './harness.mjs';

describe('direct messages', () => {
  let service, a, b, c;
  const alice = makeWallet('dm-alice');
  const bob = makeWallet('dm-bob');
  const carol = makeWallet('dm-carol');
  const send = (from, to, text) => call(service, '/dm', { token: from.token, body: { to: to.address, text } });

  before(async () => {
    service = await startService();
    [a, b, c] = await Promise.all([signIn(service, alice), signIn(service, bob), signIn(service, carol)]);
    await call(service, '/friends', { token: a.token, body: { action: 'request', target: bob.address } });
    await call(service, '/friends', { token: b.token, body: { action: 'accept', target: alice.address } });
  });
  after(() => service.cleanup());

  test('unread counts, the conversation oldest first, and read once fetched', async () => {
    assert.equal((await send(a, bob, 'hi bob')).status, 200);
    assert.equal((await send(a, bob, 'line one\nline two')).status, 200);
    assert.equal((await send(b, alice, 'hey')).status, 200);

    assert.deepEqual((await call(service, '/dm', { token: b.token })).json.unread, { [alice.address]: 2 });
    assert.deepEqual((await call(service, '/dm', { token: a.token })).json.unread, { [bob.address]: 1 });

    const chat = await call(service, '/dm?with=' + encodeURIComponent(alice.address.toUpperCase().replace('0X', '0x')), { token: b.token });
    assert.equal(chat.status, 200);
    assert.deepEqual(chat.json.messages.map((m) => [m.from, m.text]), [
      [alice.address, 'hi bob'], [alice.address, 'line one\nline two'], [bob.address, 'hey'],
    ]);
    assert.ok(chat.json.messages.every((m) => typeof m.at === 'number'));
    assert.deepEqual((await call(service, '/dm', { token: b.token })).json.unread, {});
    // Reading one side leaves the other side's unread alone.
    assert.deepEqual((await call(service, '/dm', { token: a.token })).json.unread, { [bob.address]: 1 });
  });

  test('texts up to 500 characters, counted as characters', async () => {
    assert.equal((await send(a, bob, 'x'.repeat(500))).status, 200);
    assert.equal((await send(a, bob, '🎮'.repeat(500))).status, 200);
    const long = await send(a, bob, 'x'.repeat(501));
    assert.equal(long.status, 400);
    assert.match(long.json.error, /too long/);
  });

  test('messages to a non-friend are refused and nothing is stored', async () => {
    const r = await send(a, carol, 'hello stranger');
    assert.equal(r.status, 403);
    assert.match(r.json.error, /friends/);
    assert.deepEqual((await call(service, '/dm', { token: c.token })).json.unread, {});
    assert.equal((await call(service, '/dm?with=' + alice.address, { token: c.token })).status, 403);
  });

  const bad = [
    ['empty text', { to: bob.address, text: '' }, 400],
    ['blank text', { to: bob.address, text: ' \n ' }, 400],
    ['text not text', { to: bob.address, text: 42 }, 400],
    ['no recipient', { text: 'hi' }, 400],
    ['recipient not an address', { to: "bob'); DELETE FROM messages;--", text: 'hi' }, 400],
  ];
  for (const [name, body, status] of bad) {
    test(`refused: ${name}`, async () => {
      const before = (await call(service, '/dm', { token: b.token })).json.unread;
      const r = await call(service, '/dm', { token: a.token, body });
      assert.equal(r.status, status);
      assert.equal(typeof r.json.error, 'string');
      assert.deepEqual((await call(service, '/dm', { token: b.token })).json.unread, before);
    });
  }
});
