// Hostile requests over raw sockets: broken framing, smuggling shapes, oversized headers and
// bodies, invalid UTF-8, deep nesting, huge numbers and repeated names. Each is refused with a
// 4xx, nothing is stored, and the service goes on answering.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { call, makeWallet, onPostgres, signIn, singleProcessOnly, startService } from './harness.mjs';
import { BODIES, FRAMING, NUMBERS, REQUESTS, TRAILER, UNREADABLE_NUMBERS, smuggled } from './hostile_requests.mjs';

// The complete answers in `bytes`, in order.
function answers(bytes) {
  const text = bytes.toString('latin1');
  const found = [];
  let at = 0;
  for (;;) {
    const end = text.indexOf('\r\n\r\n', at);
    if (end < 0) break;
    const lines = text.slice(at, end).split('\r\n');
    const headers = Object.fromEntries(lines.slice(1).map((l) => [l.slice(0, l.indexOf(':')).toLowerCase(), l.slice(l.indexOf(':') + 1).trim()]));
    const length = Number(headers['content-length'] || 0);
    if (text.length < end + 4 + length) break;
    found.push({ status: Number(lines[0].split(' ')[1]), headers, body: text.slice(end + 4, end + 4 + length) });
    at = end + 4 + length;
  }
  return found;
}

// Sends `bytes` on a new connection and waits until the server closes it, or until `count`
// answers have come back on a connection the server keeps open.
function exchange(port, bytes, { count = Infinity, then = '' } = {}) {
  return new Promise((resolve, reject) => {
    let received = Buffer.alloc(0);
    let closedByServer = false;
    const socket = net.connect(port, '127.0.0.1', () => socket.write(Buffer.from(bytes, 'latin1')));
    const finish = () => { clearTimeout(timer); socket.destroy(); resolve({ answers: answers(received), closedByServer }); };
    const timer = setTimeout(() => reject(new Error(`no end after ${answers(received).length} answers: ${received.toString('latin1').slice(0, 200)}`)), 15000);
    socket.on('data', (d) => {
      received = Buffer.concat([received, d]);
      const got = answers(received).length;
      if (got === 1 && then) { socket.write(then); then = ''; }
      if (got >= count) finish();
    });
    socket.on('end', () => { closedByServer = true; finish(); });
    // The server may close while a long request is still being written: that is its answer.
    socket.on('error', () => { closedByServer = true; finish(); });
  });
}

// Rows of every table a request can write to, read from the database itself: a beat, for one,
// shows nowhere in the API until the next beat.
const TABLES = ['scores', 'best_scores', 'playtime', 'messages', 'friend_requests', 'friendships', 'identities', 'lastfm_links', 'handoffs'];
function rowCounts(service) {
  const sql = TABLES.map((t) => `SELECT '${t}', COUNT(*) FROM ${t};`).join(' ');
  const out = onPostgres()
    ? execFileSync('psql', [service.database, '-Atqc', sql], { encoding: 'utf8' })
    : execFileSync('sqlite3', ['-readonly', path.join(service.dataDir, 'vomlar.db'), sql], { encoding: 'utf8' });
  return Object.fromEntries(out.trim().split('\n').map((line) => line.split('|')).map(([t, n]) => [t, Number(n)]));
}

const NORMAL = 'GET /api/scores?game=tanuki HTTP/1.1\r\nHost: x\r\n\r\n';

describe('hostile requests', () => {
  let service, a, b, c;
  const alice = makeWallet('hostile-alice');
  const bob = makeWallet('hostile-bob');
  const carol = makeWallet('hostile-carol');

  // Everything the three players could see of the service's state.
  async function everything() {
    const parts = await Promise.all([
      call(service, '/scores?game=tanuki', { token: a.token }), call(service, '/scores?game=moonbase', { token: a.token }),
      call(service, '/playtime', { token: a.token }),
      call(service, '/friends', { token: a.token }), call(service, '/friends', { token: b.token }), call(service, '/friends', { token: c.token }),
      call(service, '/dm?with=' + bob.address, { token: a.token }), call(service, '/dm', { token: b.token }), call(service, '/dm', { token: c.token }),
    ]);
    for (const p of parts) assert.equal(p.status, 200, p.text);
    return parts.map((p) => p.json);
  }

  before(async () => {
    service = await startService();
    [a, b, c] = await Promise.all([signIn(service, alice), signIn(service, bob), signIn(service, carol)]);
    await call(service, '/friends', { token: a.token, body: { action: 'request', target: bob.address } });
    await call(service, '/friends', { token: b.token, body: { action: 'accept', target: alice.address } });
    assert.equal((await call(service, '/dm', { token: a.token, body: { to: bob.address, text: 'before' } })).status, 200);
    assert.equal((await call(service, '/scores', { token: b.token, body: { game: 'tanuki', score: 10 } })).status, 200);
  });
  after(() => service.cleanup());

  test('the row counts see a stored beat, result and message', async () => {
    const rows = rowCounts(service);
    assert.equal((await call(service, '/playtime', { token: c.token, body: { game: 'mars' } })).status, 200);
    assert.equal((await call(service, '/scores', { token: c.token, body: { game: 'moonbase', score: 3 } })).status, 200);
    assert.equal((await call(service, '/dm', { token: b.token, body: { to: alice.address, text: 'hi' } })).status, 200);
    const now = rowCounts(service);
    for (const table of ['playtime', 'scores', 'messages']) assert.equal(now[table], rows[table] + 1, table);
  });

  const rawFraming = singleProcessOnly('sends raw framing to the service\'s own socket; nginx in front reads and rewrites it first');

  test('broken framing is answered once with a 4xx, the connection closed, and what follows never read', { skip: rawFraming }, async () => {
    const before = await everything();
    const rows = rowCounts(service);
    let score = 900001;
    for (const [name, status, build] of FRAMING) {
      const hostile = build(a.token, score++);
      const r = await exchange(service.port, hostile + smuggled(a.token, score++));
      assert.equal(r.closedByServer, true, `${name}: connection left open`);
      assert.deepEqual(r.answers.map((x) => x.status), [status], name);
      assert.equal(r.answers[0].headers.connection, 'close', name);
      assert.equal(typeof JSON.parse(r.answers[0].body).error, 'string', name);
      assert.equal((await call(service, '/scores?game=tanuki')).status, 200, `${name}: the service stopped answering`);
    }
    assert.deepEqual(rowCounts(service), rows);
    assert.deepEqual(await everything(), before);
  });

  test('a refused request on clean framing keeps the connection in step for the next one', { skip: rawFraming }, async () => {
    const rows = rowCounts(service);
    for (const [name, status, build] of [...REQUESTS, TRAILER]) {
      const r = await exchange(service.port, build(a.token), { count: 2, then: NORMAL });
      assert.deepEqual(r.answers.map((x) => x.status), [status, 200], name);
      assert.equal(typeof JSON.parse(r.answers[0].body).error, 'string', name);
      assert.equal(r.closedByServer, false, name);
    }
    assert.deepEqual(rowCounts(service), rows);
  });

  test('bodies with invalid text, deep nesting, unusable numbers or repeated names are refused and store nothing', async () => {
    const before = await everything();
    const rows = rowCounts(service);
    for (const [name, route, status, text] of BODIES) {
      const body = Buffer.from(text.replaceAll('{BOB}', bob.address).replaceAll('{CAROL}', carol.address), 'latin1');
      const r = await call(service, route.replace(/^\/api/, ''), { token: a.token, raw: body });
      assert.equal(r.status, status, `${name}: ${r.text.slice(0, 120)}`);
      assert.equal(typeof r.json?.error, 'string', name);
    }
    assert.deepEqual(rowCounts(service), rows);
    assert.deepEqual(await everything(), before);
  });

  test('a name given twice is refused with a message saying so', async () => {
    const r = await call(service, '/scores', { token: a.token, raw: '{"game":"tanuki","score":1,"score":1e30}' });
    assert.equal(r.json.error, 'The request body names a field more than once.');
    const big = await call(service, '/scores', { token: a.token, raw: '{"game":"tanuki","score":1e400}' });
    assert.equal(big.json.error, 'The request body holds a number too large to use.');
  });

  test('a number beyond what a page reads exactly is refused, its field named, and nothing stored', async () => {
    const player = await signIn(service, makeWallet('hostile-unreadable'));
    for (const [name, sent] of UNREADABLE_NUMBERS) {
      for (const field of ['score', 'place']) {
        const body = field === 'score' ? `{"game":"smallfries","score":${sent}}` : `{"game":"smallfries","score":1,"place":${sent}}`;
        const posted = await call(service, '/scores', { token: player.token, raw: body });
        assert.equal(posted.status, 400, `${name} as ${field}: ${posted.text}`);
        assert.match(posted.json.error, new RegExp(`\\b${field}\\b`), name);
      }
    }
    assert.equal((await call(service, '/scores?game=smallfries', { token: player.token })).json.me, undefined);
  });

  test('every whole number the launcher may post is stored and read back as the same number', async () => {
    for (const [i, [name, sent, expected]] of NUMBERS.entries()) {
      const player = await signIn(service, makeWallet('hostile-number-' + i));
      const posted = await call(service, '/scores', { token: player.token, raw: `{"game":"smallfries","score":${sent},"place":${sent}}` });
      assert.equal(posted.status, 200, `${name}: ${posted.text}`);
      const board = await call(service, '/scores?game=smallfries', { token: player.token });
      // strictEqual tells -0 from 0: minus zero must not come back.
      assert.strictEqual(board.json.me.score, expected, name);
      assert.strictEqual(board.json.me.place, expected, name);
    }
  });
});
