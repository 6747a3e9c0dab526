// A steady client's latency with and without an attack of hostile requests.
//   node hostile.mjs TOKENS_FILE SECONDS URL PATH PID [URL PATH PID ...]
// For each target (a server, the path the steady client GETs and the server's process id, whose
// child processes count with it), the steady client sends
// RATE requests per second (default 50) over keep-alive connections, timed from when each was
// due, so a stalled server cannot hide its delay by holding requests back. Quiet windows
// alternate with attacked windows, round by round and target by target (ROUNDS, default 5),
// SECONDS in all for each kind of window and target, so the load the rest of the machine puts
// on it falls on every figure alike. In an attacked window ATTACKERS connections (default 64,
// in a second process) send the hostile-request table of the service tests over and over:
// broken framing, smuggling shapes, oversized headers and bodies, invalid UTF-8, deep nesting,
// huge numbers and repeated names.
// Prints one line per target: quiet p50 and p99 (ms), attacked p50 and p99 (ms), steady
// requests that failed, hostile requests sent per second, and how many of them were answered
// 4xx, answered otherwise, or closed without an answer; then the server's CPU time per 1,000
// hostile requests (ms, attacked windows less the quiet windows' rate), which the rest of the
// machine's load disturbs far less than latency.
import { fork } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { BODIES, FRAMING, REQUESTS, TRAILER, smuggled } from '../../tests/service/http/hostile_requests.mjs';

const ADDRESS = '0x' + '1'.repeat(40);

const ATTACKERS = Number(process.env.ATTACKERS || 64);

// CPU seconds used so far by a process and its children (nginx's workers, for one).
function cpuSeconds(pid) {
  let ticks = 0;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try { stat = readFileSync(`/proc/${entry}/stat`, 'utf8'); } catch { continue; }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(entry) === pid || Number(fields[1]) === pid) ticks += Number(fields[11]) + Number(fields[12]);
  }
  return ticks / 100; // USER_HZ
}

if (process.argv[2] === '--attack') {
  const token = readFileSync(process.argv[3], 'utf8').split('\n')[0];
  const cases = [
    ...FRAMING.map(([, , build]) => build(token, 1) + smuggled(token, 2)),
    ...[...REQUESTS, TRAILER].map(([, , build]) => build(token)),
    ...BODIES.map(([, route, , text]) => {
      const body = Buffer.from(text.replaceAll('{BOB}', ADDRESS).replaceAll('{CAROL}', ADDRESS), 'latin1');
      return `POST ${route} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ${token}\r\nContent-Type: application/json\r\n`
        + `Connection: close\r\nContent-Length: ${body.length}\r\n\r\n${body.toString('latin1')}`;
    }),
  ].map((text) => Buffer.from(text, 'latin1'));

  // One hostile request on a new connection; done at its first answer or when the server closes.
  const once = (port, bytes, tally) => new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(bytes));
    let head = '';
    const done = () => {
      clearTimeout(timer);
      socket.destroy();
      const status = Number(head.split(' ')[1]);
      if (!head) tally.silent++;
      else if (status >= 400 && status < 500) tally.refused++;
      else tally.other++;
      resolve();
    };
    const timer = setTimeout(done, 5000);
    socket.setEncoding('latin1');
    socket.on('data', (d) => { head += d; if (head.includes('\r\n\r\n')) done(); });
    socket.on('end', done);
    socket.on('error', done);
  });

  // {port}: attack that port until {stop}; then the tally goes back.
  let attack = null;
  process.on('message', async (message) => {
    if (message.port) {
      const run = { running: true, tally: { sent: 0, refused: 0, other: 0, silent: 0 } };
      run.done = Promise.all(Array.from({ length: ATTACKERS }, async (_, i) => {
        for (let next = i; run.running; next++) {
          run.tally.sent++;
          await once(message.port, cases[next % cases.length], run.tally);
        }
      }));
      attack = run;
    } else if (message.stop) {
      attack.running = false;
      await attack.done;
      process.send(attack.tally);
    } else process.exit(0);
  });
} else {
  await main();
}

async function main() {
  const [tokensFile, secondsText, ...pairs] = process.argv.slice(2);
  const rate = Number(process.env.RATE || 50);
  const rounds = Number(process.env.ROUNDS || 5);
  const window = Number(secondsText) / rounds;
  const targets = [];
  for (let i = 0; i < pairs.length; i += 3) {
    targets.push({
      port: Number(new URL(pairs[i]).port), path: pairs[i + 1], pid: Number(pairs[i + 2]),
      agent: new http.Agent({ keepAlive: true, maxSockets: 8 }), quiet: [], attacked: [], failed: 0,
      quietSeconds: 0, quietCpu: 0, attackSeconds: 0, attackCpu: 0, tally: { sent: 0, refused: 0, other: 0, silent: 0 },
    });
  }

  const get = (target) => new Promise((resolve) => {
    const request = http.get({ host: '127.0.0.1', port: target.port, path: target.path, agent: target.agent }, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode === 200));
    });
    request.setTimeout(10000, () => request.destroy());
    request.on('error', () => resolve(false));
  });

  // Requests at the fixed rate for `seconds`, their latencies added to `times`.
  async function steady(target, seconds, times) {
    const start = performance.now();
    const pending = [];
    for (let i = 0; i < seconds * rate; i++) {
      const due = start + (i * 1000) / rate;
      const wait = due - performance.now();
      if (wait > 0) await new Promise((r) => setTimeout(r, wait));
      pending.push(get(target).then((ok) => { if (ok) times.push(performance.now() - due); else target.failed++; }));
    }
    await Promise.all(pending);
  }

  const attacker = fork(new URL(import.meta.url).pathname, ['--attack', tokensFile]);
  const reply = () => new Promise((resolve) => attacker.once('message', resolve));
  for (const target of targets) await steady(target, 1, []); // warm-up, not counted
  for (let round = 0; round < rounds; round++) {
    for (const target of targets) {
      let cpu = cpuSeconds(target.pid);
      let started = performance.now();
      await steady(target, window, target.quiet);
      target.quietSeconds += (performance.now() - started) / 1000;
      target.quietCpu += cpuSeconds(target.pid) - cpu;
      cpu = cpuSeconds(target.pid);
      started = performance.now();
      attacker.send({ port: target.port });
      await new Promise((r) => setTimeout(r, 300)); // the attack is under way before timing starts
      await steady(target, window, target.attacked);
      attacker.send({ stop: true });
      const tally = await reply();
      target.attackSeconds += (performance.now() - started) / 1000;
      target.attackCpu += cpuSeconds(target.pid) - cpu;
      for (const key of Object.keys(tally)) target.tally[key] += tally[key];
    }
  }
  attacker.send({ exit: true });

  const at = (times, q) => {
    const sorted = [...times].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))].toFixed(2);
  };
  for (const t of targets) {
    t.agent.destroy();
    console.log([at(t.quiet, 0.5), at(t.quiet, 0.99), at(t.attacked, 0.5), at(t.attacked, 0.99), t.failed,
      (t.tally.sent / t.attackSeconds).toFixed(0), t.tally.refused, t.tally.other, t.tally.silent,
      (((t.attackCpu - (t.quietCpu / t.quietSeconds) * t.attackSeconds) / t.tally.sent) * 1e6).toFixed(0)].join(' '));
  }
}
