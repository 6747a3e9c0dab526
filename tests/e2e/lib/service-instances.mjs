// vomlar-service instances for end-to-end tests, each on a free loopback port with its own data
// folder and the same token secret, so a session made on one is good on every other.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const SERVICE_BIN = [join(process.env.VOMLAR_BUILD_DIR || '', 'service', 'vomlar-service'), join(process.env.VOMLAR_BUILD_DIR || '', 'vomlar-service')]
  .find((p) => existsSync(p));

async function startInstance(config, extraArgs = []) {
  const dataDir = mkdtempSync(join(tmpdir(), 'vomlar-e2e-service-'));
  writeFileSync(join(dataDir, 'config.json'), JSON.stringify(config));
  const child = spawn(SERVICE_BIN, ['--config', join(dataDir, 'config.json'), '--listen', '127.0.0.1:0', '--data-dir', dataDir, ...extraArgs],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  const port = await new Promise((resolve, reject) => {
    child.stderr.on('data', (d) => {
      log += d;
      const m = /listening on http:\/\/[\d.]+:(\d+)/.exec(log);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', (code) => reject(new Error(`vomlar-service exited (${code}):\n${log}`)));
  });
  child.removeAllListeners('exit');
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    log: () => log,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// `count` instances on one database. Without a shared database here, one instance on SQLite
// stands for all of them (the list then names it `count` times).
export async function startServiceInstances({ count, rosterUrl }) {
  const config = {
    token_secret: 'e2e-instances-secret-0123456789abcdef0123456789abcdef', rate_per_address: 0, rate_per_token: 0,
    log_requests: false, cache_seconds: 0, upstreams: { operators: [rosterUrl] },
  };
  const one = await startInstance(config);
  return { list: Array.from({ length: count }, () => one), shared: 'sqlite', stop: () => one.stop() };
}
