// Holds many connections open against a server and times fresh requests meanwhile.
//   node hold.mjs URL PATH COUNT idle|trickle
// idle: each connection makes one keep-alive request, then stays silent.
// trickle: each connection sends a request header one byte every 3 s and never finishes it.
// Prints one line: the fresh requests' median and worst time in ms, and how many of the
// held connections were still open at the end.
import http from 'node:http';
import net from 'node:net';

const [url, path, countText, mode] = process.argv.slice(2);
const { hostname, port } = new URL(url);
const count = Number(countText);

function hold() {
  return new Promise((resolve) => {
    const held = { open: true };
    const socket = net.connect(Number(port), hostname, () => {
      if (mode === 'idle') {
        socket.write(`GET ${path} HTTP/1.1\r\nHost: ${hostname}\r\n\r\n`);
        socket.once('data', () => resolve(held));
      } else {
        const header = `GET ${path} HTTP/1.1\r\nHost: ${hostname}\r\nX-Slow: ${'a'.repeat(200)}\r\n\r\n`;
        let sent = 0;
        const next = () => { if (!socket.destroyed && sent < header.length) socket.write(header[sent++]); };
        next();
        held.timer = setInterval(next, 3000);
        resolve(held);
      }
    });
    socket.on('error', () => { held.open = false; resolve(held); });
    socket.on('close', () => { held.open = false; clearInterval(held.timer); });
    held.socket = socket;
  });
}

function fresh() {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const request = http.get({ hostname, port, path, agent: false, headers: { Connection: 'close' } }, (response) => {
      response.resume();
      response.on('end', () => resolve(Number(process.hrtime.bigint() - started) / 1e6));
    });
    request.on('error', reject);
  });
}

const all = [];
for (let i = 0; i < count; i += 200) all.push(...await Promise.all(Array.from({ length: Math.min(200, count - i) }, hold)));
await new Promise((r) => setTimeout(r, 300));
const times = [];
for (let i = 0; i < 21; i++) {
  times.push(await fresh());
  await new Promise((r) => setTimeout(r, 100));
}
times.sort((a, b) => a - b);
const open = all.filter((h) => h.open).length;
console.log(`${times[10].toFixed(1)} ${times[times.length - 1].toFixed(1)} ${open}`);
for (const h of all) { clearInterval(h.timer); h.socket.destroy(); }
