// Hostile and sleepy clients: connections that send nothing, a header byte now and then, or a
// body too slowly, must neither hold up other players nor stay open past their deadline.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';
import { call, singleProcessOnly, sleep, startService, waitFor } from './harness.mjs';

const atTheService = singleProcessOnly("holds sockets at the service's own port and reads its memory; in a deployment nginx holds them");

const DEADLINE = 5; // seconds, for idle connections, headers and bodies alike

// Opens a connection; `start` may write to it. Resolves once connected, with its close time
// (`closedAt`) filled in when the server closes it, and whatever it answered.
function connect(port, start = () => {}) {
  return new Promise((resolve, reject) => {
    const held = { socket: null, openedAt: 0, closedAt: 0, answer: '' };
    const socket = net.connect(port, '127.0.0.1', () => {
      held.openedAt = Date.now();
      start(socket);
      resolve(held);
    });
    held.socket = socket;
    socket.setEncoding('latin1');
    socket.on('data', (d) => { held.answer += d; });
    socket.on('close', () => { held.closedAt = Date.now(); });
    socket.on('error', (e) => { if (!held.openedAt) reject(e); });
  });
}

async function connectMany(port, count, start) {
  const all = [];
  for (let i = 0; i < count; i += 250) {
    all.push(...await Promise.all(Array.from({ length: Math.min(250, count - i) }, () => connect(port, start))));
  }
  return all;
}

// A header sent one byte at a time, never finished.
function trickle(socket) {
  socket.write('GET /api/scores?game=tanuki HTTP/1.1\r\nHost: x\r\nX-Slow: ');
  const timer = setInterval(() => { if (!socket.destroyed) socket.write('a'); }, 700);
  socket.on('close', () => clearInterval(timer));
}

// A body of `length` bytes announced, sent a space every `everyMs` after its first bytes.
function trickleBody(length, everyMs) {
  return (socket) => {
    socket.write(`POST /api/playtime HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: ${length}\r\n\r\n{"game"`);
    const timer = setInterval(() => { if (!socket.destroyed) socket.write(' '); }, everyMs);
    socket.on('close', () => clearInterval(timer));
  };
}

const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

describe('idle and slow clients', { skip: atTheService }, () => {
  let service;
  before(async () => {
    service = await startService({ config: { idle_seconds: DEADLINE, header_seconds: DEADLINE, body_seconds: DEADLINE } });
  });
  after(() => service.cleanup());

  test('300 idle and 300 trickling connections hold up no one and are closed at the deadline', async () => {
    const idle = await connectMany(service.port, 300);
    const slow = await connectMany(service.port, 300, trickle);
    await sleep(200);

    // Answered while every one of them is still open (there are far more of them than a
    // thread-per-connection server would have threads).
    const fresh = await call(service, '/scores?game=tanuki');
    assert.equal(fresh.status, 200);
    const posted = await call(service, '/playtime');
    assert.equal(posted.status, 200);
    assert.equal([...idle, ...slow].filter((h) => h.closedAt).length, 0, 'none closed before the fresh answers');

    await waitFor(() => [...idle, ...slow].every((h) => h.closedAt), 'the server to close them', (DEADLINE + 20) * 1000);
    for (const h of [...idle, ...slow]) {
      // Trickling bytes does not buy more time: the whole header has one deadline.
      assert.ok(h.closedAt - h.openedAt >= DEADLINE * 1000 - 500, `closed after ${h.closedAt - h.openedAt} ms`);
      assert.equal(h.answer, '', 'nothing is answered to a request never sent');
    }
  });

  test('a body sent too slowly is cut off with 408', async () => {
    const started = Date.now();
    const h = await connect(service.port, trickleBody(100, 500));
    await waitFor(() => h.closedAt, 'the slow body to be cut off', (DEADLINE + 20) * 1000);
    assert.match(h.answer, /^HTTP\/1\.1 408 /);
    assert.match(h.answer, /too slowly/);
    assert.ok(h.closedAt - started >= DEADLINE * 1000 - 500);
  });

  test('bodies trickled byte after byte are all cut off at the deadline', async () => {
    // With a byte every millisecond or so on each of 300 connections, some byte lands together
    // with a deadline: the cut must not depend on a read being pending at that instant.
    const all = await connectMany(service.port, 300, trickleBody(16000, 1));
    await waitFor(() => all.every((h) => h.closedAt), 'every trickled body to be cut off', (DEADLINE + 20) * 1000);
    assert.equal(all.filter((h) => !/^HTTP\/1\.1 408 /.test(h.answer)).length, 0, 'each is answered 408');
    // A whole body takes 16 s at this pace: a cut that missed its deadline waits for it.
    const open = all.map((h) => h.closedAt - h.openedAt);
    assert.ok(Math.min(...open) >= DEADLINE * 1000 - 500, `one was cut after ${Math.min(...open)} ms`);
    assert.ok(Math.max(...open) < (DEADLINE + 4) * 1000, `one was cut only after ${Math.max(...open)} ms`);
  });

  test('a keep-alive connection serves request after request', async () => {
    const h = await connect(service.port);
    for (let i = 1; i <= 3; i++) {
      h.socket.write('GET /api/scores?game=tanuki HTTP/1.1\r\nHost: x\r\n\r\n');
      await waitFor(() => (h.answer.match(/HTTP\/1\.1 200 /g) || []).length === i, `answer ${i}`);
    }
    assert.equal(h.closedAt, 0);
    h.socket.destroy();
  });
});

describe('many open connections', { skip: atTheService }, () => {
  let service;
  before(async () => { service = await startService(); });
  after(() => service.cleanup());

  test('5,000 open connections cost memory in bounds, and the service still answers', async () => {
    const pid = service.proc.pid;
    assert.equal((await call(service, '/scores?game=tanuki')).status, 200);
    const before = rssKiB(pid);
    const idle = await connectMany(service.port, 2500);
    const partial = await connectMany(service.port, 2500, (s) => s.write('GET /api/scores?game=tanuki HTTP/1.1\r\nHost: x\r\n'));
    await sleep(500);
    assert.equal((await call(service, '/scores?game=tanuki')).status, 200);
    const grown = rssKiB(pid) - before;
    assert.equal([...idle, ...partial].filter((h) => h.closedAt).length, 0, 'every connection was taken');
    // A socket, a small buffer and a parked coroutine each: far below a thread's stack. A service
    // built with AddressSanitizer pads and shadows every allocation, so it is allowed three times that.
    const perConnectionKiB = process.env.VOMLAR_SANITIZED ? 48 : 16;
    assert.ok(grown < 5000 * perConnectionKiB, `grew by ${grown} KiB for 5,000 connections`);
    for (const h of [...idle, ...partial]) h.socket.destroy();
  });
});

describe('stopping', { skip: atTheService }, () => {
  test('SIGTERM closes connections that wait for a request and ends the process, idle deadline or not', { timeout: 60000 }, async () => {
    const service = await startService({ config: { idle_seconds: 600, header_seconds: 600 } });
    const idle = await connectMany(service.port, 50);
    const partial = await connectMany(service.port, 50, (s) => s.write('GET /api/scores HTTP/1.1\r\n'));
    assert.equal((await call(service, '/scores?game=tanuki')).status, 200);
    const { code, signal } = await service.stop();
    assert.deepEqual([code, signal], [0, null]);
    await waitFor(() => [...idle, ...partial].every((h) => h.closedAt), 'every connection closed');
    await service.cleanup();
  });
});
