// The test deployment's update server: HTTPS on 127.0.0.19:8443 with the fixture sites' certificate,
// the one the test launcher trusts.
// A test sets the manifest and the packages it serves, can hold an answer back until it
// releases it, and sees every request.
import { createServer } from 'node:https';
import { fixtureCredentials } from '../lib/fixture-certificate.mjs';

export const UPDATE_HOST = '127.0.0.19';
export const UPDATE_PORT = 8443;
export const UPDATE_BASE = `https://${UPDATE_HOST}:${UPDATE_PORT}`;

function gate() {
  let open;
  const opened = new Promise((resolve) => { open = resolve; });
  return { opened, open };
}

export async function startUpdateServer() {
  const state = {
    manifest: null, // text; null answers 404
    packages: new Map(), // path → Buffer
    requests: [], // { path, accept }
    manifestGate: null,
    packageGate: null, // the first 64 KiB go out, the rest waits for it
    finished: [], // paths whose answers were sent in full
  };
  const waiters = [];
  const notify = () => { for (const w of [...waiters]) w(); };

  const server = createServer(fixtureCredentials(), async (req, res) => {
    const path = new URL(req.url, UPDATE_BASE).pathname;
    state.requests.push({ path, accept: req.headers.accept });
    notify();
    if (path === '/linux/latest.json') {
      if (state.manifestGate) await state.manifestGate.opened;
      if (state.manifest === null) { res.statusCode = 404; res.end('not found'); return; }
      res.setHeader('content-type', 'application/json');
      res.end(state.manifest, () => { state.finished.push(path); notify(); });
      return;
    }
    const bytes = state.packages.get(path);
    if (!bytes) { res.statusCode = 404; res.end('not found'); return; }
    res.setHeader('content-type', 'application/octet-stream');
    res.setHeader('content-length', bytes.length);
    if (state.packageGate) {
      res.write(bytes.subarray(0, 65536));
      await state.packageGate.opened;
      res.end(bytes.subarray(65536), () => { state.finished.push(path); notify(); });
    } else {
      res.end(bytes, () => { state.finished.push(path); notify(); });
    }
  });
  await new Promise((resolve, reject) => server.listen(UPDATE_PORT, UPDATE_HOST, resolve).on('error', reject));

  return {
    state,
    holdManifest() { state.manifestGate = gate(); return state.manifestGate; },
    holdPackage() { state.packageGate = gate(); return state.packageGate; },
    reset() {
      state.manifest = null;
      state.packages.clear();
      state.requests.length = 0;
      state.finished.length = 0;
      state.manifestGate = null;
      state.packageGate = null;
    },
    // Resolves once a request for `path` has come in (or been answered in full).
    waitFor(path, { answered = false, timeout = 60000 } = {}) {
      const seen = () => (answered ? state.finished : state.requests.map((r) => r.path)).includes(path);
      if (seen()) return Promise.resolve();
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no ${answered ? 'answer' : 'request'} for ${path}`)), timeout);
        const waiter = () => {
          if (!seen()) return;
          clearTimeout(timer);
          waiters.splice(waiters.indexOf(waiter), 1);
          resolve();
        };
        waiters.push(waiter);
      });
    },
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}
