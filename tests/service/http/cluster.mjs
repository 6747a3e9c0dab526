// A deployment as an operator runs one: nginx round-robin in front of three vomlar-service
// instances with one token secret, on one PostgreSQL database reached through pgbouncer in
// transaction mode. startService() answers one of these in cluster mode; its `base` and `api`
// are nginx's, and `instances` are the processes behind it.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import http from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { directDatabase, freshDatabase, startInstance } from './harness.mjs';

export const INSTANCES = 3;

const freePort = () => new Promise((resolve) => {
  const server = net.createServer().listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
});

// The service's own limits, so that the proxy refuses what the service would: headers up to
// 16 KiB, a body limit above the service's so that its 413 (not nginx's) is what a test sees.
// `marker` is answered at /.deployment-marker, so the harness knows it reaches this nginx with
// this configuration and not whatever else listens on the port. Event streams per client address
// as deploy/nginx/vomlar.conf limits them (`streamsPerClient`).
function nginxConfig(dir, port, upstreams, marker, streamsPerClient = 200) {
  const runAsRoot = process.getuid && process.getuid() === 0;
  return `${runAsRoot ? 'user nobody nogroup;' : ''}
worker_processes 1;
daemon off;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path ${dir}/body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  limit_conn_zone $binary_remote_addr zone=vomlar_streams:1m;
  upstream vomlar {
${upstreams.length ? upstreams.map((p) => `    server 127.0.0.1:${p} max_fails=1 fail_timeout=2s;`).join('\n') : '    server 127.0.0.1:1 down;'}
    keepalive 32;
  }
  server {
    listen 127.0.0.1:${port};
    client_max_body_size 16m;
    client_header_buffer_size 4k;
    large_client_header_buffers 4 16k;
    error_page 502 503 504 = @unavailable;
    error_page 413 = @too_large;
    location / {
      proxy_pass http://vomlar;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host $host;
      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
      proxy_intercept_errors off;
    }
    # Hints pass the moment they are written; a stream is quiet for up to the 25 s ping.
    location = /api/events {
      proxy_pass http://vomlar;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host $host;
      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
      proxy_buffering off;
      proxy_read_timeout 60s;
      limit_conn vomlar_streams ${streamsPerClient};
      limit_conn_status 429;
      error_page 429 = @too_many;
    }
    location @too_many {
      default_type application/json;
      return 429 '{"error":"Too many live connections from your network. Close a window and try again."}';
    }
    location = /.deployment-marker {
      default_type text/plain;
      return 200 '${marker}';
    }
    location @unavailable {
      default_type application/json;
      return 503 '{"error":"The service is not reachable right now. Try again in a moment."}';
    }
    location @too_large {
      default_type application/json;
      return 413 '{"error":"The request body is too large."}';
    }
  }
}
`;
}

// Whether this nginx (and not another server that took the port first) answers with `marker`.
async function answersMarker(port, marker, exited) {
  let gone = false;
  exited.then(() => { gone = true; });
  for (let i = 0; i < 100 && !gone; i++) {
    // Its own connection, closed after the answer: no test request may later reuse one that a
    // reload's old worker holds.
    const answer = await new Promise((resolve) => {
      const request = http.get({ host: '127.0.0.1', port, path: '/.deployment-marker', agent: false, timeout: 2000 }, (response) => {
        let text = '';
        response.setEncoding('utf8');
        response.on('data', (chunk) => { text += chunk; });
        response.on('end', () => resolve(text));
        response.on('error', () => resolve(null));
      });
      request.on('timeout', () => request.destroy());
      request.on('error', () => resolve(null));
    });
    if (answer === marker) return true;
    await new Promise((r) => setTimeout(r, 50));
  }
  return false;
}

const workersOf = (pid) => {
  try { return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean); } catch { return []; }
};

// Starts nginx on a free port before the instances exist, so that the address they are told
// is the proxy's own. A free port may be taken by another process before nginx binds it: then
// nginx fails, but something else answers there, and a test would talk to it (to another
// test's instance on another database). So the start counts only once this nginx answers its
// marker, and otherwise tries another port. `route` then points it at the instances.
async function startNginx(firstPort, streamsPerClient) {
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = attempt === 0 && firstPort ? firstPort : await freePort();
    const dir = mkdtempSync(path.join(tmpdir(), 'vomlar-nginx-'));
    chmodSync(dir, 0o777); // the workers (nobody, when started as root) write temporary bodies here
    for (const sub of ['body', 'proxy', 'fastcgi', 'uwsgi', 'scgi']) { mkdirSync(path.join(dir, sub)); chmodSync(path.join(dir, sub), 0o777); }
    let marker = randomBytes(8).toString('hex');
    writeFileSync(path.join(dir, 'nginx.conf'), nginxConfig(dir, port, [], marker, streamsPerClient));
    const proc = spawn('nginx', ['-p', dir, '-c', path.join(dir, 'nginx.conf'), '-e', path.join(dir, 'error.log')], { stdio: 'ignore' });
    const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
    const stop = async () => { if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM'); await exited; rmSync(dir, { recursive: true, force: true }); };
    if (!await answersMarker(port, marker, exited)) { await stop(); continue; }
    return {
      port, dir, proc, exited, stop,
      // Reloads with the instances as upstreams. Done once the new configuration answers and
      // the workers of the old one are gone: until then a new connection may still reach one.
      async route(upstreams) {
        const oldWorkers = workersOf(proc.pid);
        marker = randomBytes(8).toString('hex');
        writeFileSync(path.join(dir, 'nginx.conf'), nginxConfig(dir, port, upstreams, marker, streamsPerClient));
        proc.kill('SIGHUP');
        if (!await answersMarker(port, marker, exited)) throw new Error('nginx did not take its new configuration');
        for (let i = 0; i < 200 && workersOf(proc.pid).some((w) => oldWorkers.includes(w)); i++)
          await new Promise((r) => setTimeout(r, 25));
        if (workersOf(proc.pid).some((w) => oldWorkers.includes(w))) throw new Error('the old nginx workers did not stop');
      },
    };
  }
  throw new Error('nginx did not start on any of five ports');
}

export async function startDeployment(options = {}) {
  const database = options.database || freshDatabase();
  // The page's origin is the proxy's address, which the instances are told, as an operator sets `site`.
  const nginx = await startNginx(options.proxyPort, options.streamsPerClient);
  const base = `http://127.0.0.1:${nginx.port}`;
  // Hints are notified through the pooler but heard on a direct connection of each instance's own.
  const config = { behind_proxy: true, allowed_origins: [base], signin_uri: base + '/wallet', listen_database: directDatabase(database), ...options.config };
  let instances;
  try {
    instances = await Promise.all(Array.from({ length: INSTANCES }, () =>
      startInstance({ ...options, database, config, single: true })));
    await nginx.route(instances.map((i) => i.port));
  } catch (e) {
    await nginx.stop();
    if (instances) await Promise.all(instances.map((i) => i.cleanup()));
    throw e;
  }
  const deployment = {
    base, api: base + '/api', port: nginx.port, database, options, instances, nginx,
    dataDir: instances[0].dataDir,
    metrics: instances[0].metrics,
    logs: () => instances.map((i) => i.logs()).join(''),
    exited: Promise.all(instances.map((i) => i.exited)).then((all) => all[0]),
    async stop() { await nginx.stop(); const all = await Promise.all(instances.map((i) => i.stop())); return all[0]; },
    async kill() { const all = await Promise.all(instances.map((i) => i.kill())); await nginx.stop(); return all[0]; },
    async cleanup() { await nginx.stop(); await Promise.all(instances.map((i) => i.cleanup())); },
  };
  return deployment;
}
