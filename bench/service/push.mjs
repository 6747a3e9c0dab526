// The push channel's two figures.
//   node push.mjs hold BASE SECRET COUNT keepalive|events PID WINDOW_S
//     Opens COUNT connections to the service (process PID): idle keep-alive connections that
//     made one GET /healthz, or GET /api/events streams of COUNT different players, each held
//     until its "ready". Then stays idle for WINDOW_S seconds and prints one line:
//     "open rss_before_kb rss_after_kb cpu_ms_in_window cpu_ms_to_open".
//   node push.mjs latency BASE1 BASE2 SECRET COUNT
//     Two friends; one holds a stream on BASE2, the other sends COUNT messages with POST /api/dm
//     on BASE1, one at a time. Prints "post_median post_p99 hint_median hint_p99" in ms: the
//     POST's own round trip, and the time from sending the POST to the hint on the stream.
import { createHash, createHmac } from 'node:crypto';
import { readFileSync } from 'node:fs';
import net from 'node:net';

const [mode, ...args] = process.argv.slice(2);

function token(secret, i) {
  const address = '0x' + createHash('sha256').update('push-bench-' + i).digest('hex').slice(0, 40);
  const first = Buffer.from(JSON.stringify({ address, career: address, exp: Date.now() + 3600e3 })).toString('base64url');
  return { address, token: first + '.' + createHmac('sha256', secret).update(first).digest('base64url') };
}

const rssKb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const cpuMs = (pid) => {
  // utime and stime, fields 14 and 15, after the command name in parentheses.
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100; // USER_HZ is 100 on Linux
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function holdOne(url, request, readyWhen) {
  return new Promise((resolve) => {
    const held = { open: true };
    let seen = '';
    const socket = net.connect(Number(url.port), url.hostname, () => socket.write(request));
    socket.setEncoding('utf8');
    const onData = (text) => {
      seen += text;
      if (readyWhen(seen)) { socket.off('data', onData); seen = ''; socket.on('data', () => {}); resolve(held); }
    };
    socket.on('data', onData);
    socket.on('error', () => { held.open = false; resolve(held); });
    socket.on('close', () => { held.open = false; resolve(held); });
    held.socket = socket;
  });
}

async function hold([base, secret, countText, kind, pid, windowText]) {
  const url = new URL(base);
  const count = Number(countText);
  const before = rssKb(pid);
  const cpuBefore = cpuMs(pid);
  const all = [];
  for (let i = 0; i < count; i += 500) {
    all.push(...await Promise.all(Array.from({ length: Math.min(500, count - i) }, (_, j) => {
      if (kind === 'keepalive')
        return holdOne(url, `GET /healthz HTTP/1.1\r\nHost: ${url.host}\r\n\r\n`, (s) => s.includes('"ok"'));
      const t = token(secret, i + j).token;
      return holdOne(url, `GET /api/events HTTP/1.1\r\nHost: ${url.host}\r\nAuthorization: Bearer ${t}\r\n\r\n`,
        (s) => s.includes('event: ready'));
    })));
  }
  await sleep(2000); // let the last answers settle before the window
  const cpuStart = cpuMs(pid);
  await sleep(Number(windowText) * 1000);
  const cpu = cpuMs(pid) - cpuStart;
  const after = rssKb(pid);
  console.log(`${all.filter((h) => h.open).length} ${before} ${after} ${cpu.toFixed(0)} ${(cpuStart - cpuBefore).toFixed(0)}`);
  for (const h of all) h.socket.destroy();
}

async function latency([base1, base2, secret, countText]) {
  const alice = token(secret, 'latency-alice');
  const bob = token(secret, 'latency-bob');
  const post = (base, who, path, body) => fetch(base + path, {
    method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + who.token }, body: JSON.stringify(body),
  });
  await post(base1, alice, '/api/friends', { action: 'request', target: bob.address });
  if (!(await post(base1, bob, '/api/friends', { action: 'accept', target: alice.address })).ok) throw new Error('not friends');

  const url = new URL(base2);
  const arrived = new Map();
  let buffered = '';
  let ready;
  const readyNow = new Promise((r) => { ready = r; });
  const socket = net.connect(Number(url.port), url.hostname, () =>
    socket.write(`GET /api/events HTTP/1.1\r\nHost: ${url.host}\r\nAuthorization: Bearer ${alice.token}\r\n\r\n`));
  socket.setEncoding('utf8');
  socket.on('data', (text) => {
    const now = performance.now();
    buffered += text;
    if (buffered.includes('event: ready')) ready();
    for (const m of buffered.matchAll(/"text":"m(\d+)"/g)) if (!arrived.has(m[1])) arrived.set(m[1], now);
    buffered = buffered.slice(-200);
  });
  await readyNow;

  const posts = [];
  const hints = [];
  for (let i = 0; i < Number(countText); i++) {
    const sent = performance.now();
    const r = await post(base1, bob, '/api/dm', { to: alice.address, text: 'm' + i });
    await r.text();
    posts.push(performance.now() - sent);
    const deadline = Date.now() + 10000;
    while (!arrived.has(String(i)) && Date.now() < deadline) await sleep(1);
    if (!arrived.has(String(i))) throw new Error('hint ' + i + ' never came');
    hints.push(arrived.get(String(i)) - sent);
    await sleep(20);
  }
  socket.destroy();
  const at = (list, q) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor(q * list.length))];
  console.log([at(posts, 0.5), at(posts, 0.99), at(hints, 0.5), at(hints, 0.99)].map((v) => v.toFixed(2)).join(' '));
}

if (mode === 'hold') await hold(args);
else if (mode === 'latency') await latency(args);
else throw new Error('mode: hold or latency');
