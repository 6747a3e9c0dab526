// Holds GET /api/events open as the page does and reads its Server-Sent Events: `events` gets
// every event as { event, data } in order, `hints` the parsed data of the "hint" events.
import http from 'node:http';

export function openEvents(base, token, { headers = {} } = {}) {
  const url = new URL(base + '/api/events');
  const stream = { status: 0, headers: {}, events: [], comments: 0, hints: [], body: '', endedCleanly: false };
  let buffered = '';
  stream.ended = new Promise((resolveEnded) => {
    stream.opened = new Promise((resolveOpened, rejectOpened) => {
      const request = http.get({
        host: url.hostname, port: url.port, path: url.pathname, agent: false,
        headers: { ...(token ? { Authorization: 'Bearer ' + token } : {}), ...headers },
      }, (response) => {
        stream.status = response.statusCode;
        stream.headers = response.headers;
        response.setEncoding('utf8');
        response.on('data', (text) => {
          stream.body += text;
          if (response.statusCode !== 200) return;
          buffered += text;
          let end;
          while ((end = buffered.indexOf('\n\n')) >= 0) {
            const block = buffered.slice(0, end);
            buffered = buffered.slice(end + 2);
            if (block.startsWith(':')) { stream.comments++; continue; }
            const event = /^event: (.*)$/m.exec(block)?.[1];
            const data = /^data: (.*)$/m.exec(block)?.[1];
            stream.events.push({ event, data });
            if (event === 'hint') stream.hints.push(JSON.parse(data));
          }
        });
        // 'end' comes only after the body's last chunk: a stream closed without it is cut off.
        response.on('end', () => { stream.endedCleanly = true; resolveEnded(); });
        response.on('close', () => resolveEnded());
        response.on('error', () => resolveEnded());
        resolveOpened(stream);
      });
      request.on('error', (e) => { resolveEnded(); rejectOpened(e); });
      stream.close = () => request.destroy();
    });
  });
  return stream.opened;
}

// Opens a stream and waits for its "ready" event, after which every hint for the player reaches it.
export async function readyEvents(base, token) {
  const stream = await openEvents(base, token);
  if (stream.status !== 200) throw new Error(`events answered ${stream.status}: ${stream.body}`);
  const deadline = Date.now() + 20000;
  while (!stream.events.some((e) => e.event === 'ready')) {
    if (Date.now() > deadline) throw new Error('no ready event');
    await new Promise((r) => setTimeout(r, 20));
  }
  return stream;
}
