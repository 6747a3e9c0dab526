// vomlar-service instances for end-to-end tests: several processes with one token secret on one
// PostgreSQL database (a throwaway cluster started here, inside the test's own network), so a
// session made on one instance is good on every other and push hints cross between them.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { randomBytes } from 'node:crypto';

const run = promisify(execFile);

export const SERVICE_BIN = [join(process.env.VOMLAR_BUILD_DIR || '', 'service', 'vomlar-service'), join(process.env.VOMLAR_BUILD_DIR || '', 'vomlar-service')]
  .find((p) => existsSync(p));
const PG_CLUSTER = join(process.env.VOMLAR_SOURCE_DIR || new URL('../../..', import.meta.url).pathname, 'tests', 'service', 'pg_cluster.sh');

// One instance with `config`, on `database` or, without one, on SQLite in its own data folder.
export async function startServiceInstance(config, database) {
  const dataDir = mkdtempSync(join(tmpdir(), 'vomlar-e2e-service-'));
  writeFileSync(join(dataDir, 'config.json'), JSON.stringify(config));
  const args = ['--config', join(dataDir, 'config.json'), '--listen', '127.0.0.1:0', '--data-dir', dataDir];
  if (database) args.push('--database', database);
  const child = spawn(SERVICE_BIN, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  const port = await new Promise((resolve, reject) => {
    child.stderr.on('data', (d) => {
      log += d;
      const m = /listening on http:\/\/[\d.]+:(\d+)/.exec(log);
      if (m) resolve(Number(m[1]));
    });
    // 'close', not 'exit': the last of stderr (the reason it stopped) may still be unread at exit.
    child.on('close', (code) => reject(new Error(`vomlar-service exited (${code}):\n${log}`)));
  });
  child.removeAllListeners('close');
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    log: () => log,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// `count` instances on one fresh PostgreSQL database; `stop` ends them and the cluster.
export async function startServiceInstances({ count, rosterUrl }) {
  const state = mkdtempSync(join(tmpdir(), 'vomlar-e2e-pg-'));
  await run(PG_CLUSTER, ['start', state], { timeout: 180000 });
  const started = [];
  try {
    const admin = readFileSync(join(state, 'url'), 'utf8').trim();
    const name = 'e2e_' + randomBytes(6).toString('hex');
    await run('psql', [admin, '-qc', `CREATE DATABASE ${name}`]);
    const database = admin.replace(/\/postgres$/, '/' + name);
    const config = {
      token_secret: 'e2e-instances-secret-0123456789abcdef0123456789abcdef', rate_per_address: 0, rate_per_token: 0,
      log_requests: false, cache_seconds: 0, upstreams: { operators: [rosterUrl] }, listen_database: database,
    };
    // One after the other: the first creates the schema.
    for (let i = 0; i < count; i++) started.push(await startServiceInstance(config, database));
  } catch (err) {
    for (const instance of started) await instance.stop();
    await run(PG_CLUSTER, ['stop', state]).catch(() => {});
    rmSync(state, { recursive: true, force: true });
    throw err;
  }
  return {
    list: started,
    async stop() {
      for (const instance of started) await instance.stop();
      await run(PG_CLUSTER, ['stop', state]).catch(() => {});
      rmSync(state, { recursive: true, force: true });
    },
  };
}
