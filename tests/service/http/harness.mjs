// Starts vomlar-service on loopback for a test, on SQLite or on a fresh PostgreSQL
// database, and plays wallets with known keys. In cluster mode (VOMLAR_TEST_POOLER_URL_FILE
// names the address of a pgbouncer in transaction mode) a "service" is a deployment: nginx in
// front of three instances that reach PostgreSQL through the pooler; see cluster.mjs.
import { spawn, execFileSync } from 'node:child_process';
import { createHash, createHmac, randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { secp256k1 } from '@noble/curves/secp256k1';
import { keccak_256 } from '@noble/hashes/sha3';

export const SECRET = 'service-test-secret-0123456789abcdef0123456789abcdef';
const BIN = process.env.VOMLAR_SERVICE_BIN;
if (!BIN) throw new Error('Set VOMLAR_SERVICE_BIN to the vomlar-service binary');

export const onPostgres = () => !!process.env.VOMLAR_TEST_PG_URL_FILE;
export const inCluster = () => !!process.env.VOMLAR_TEST_POOLER_URL_FILE;

// A database of its own for each service under test; in cluster mode its address is the pooler's.
export function freshDatabase() {
  const file = process.env.VOMLAR_TEST_PG_URL_FILE;
  if (!file) return 'sqlite';
  const admin = readFileSync(file, 'utf8').trim();
  const name = 't_' + randomBytes(6).toString('hex');
  execFileSync('psql', [admin, '-qc', `CREATE DATABASE ${name}`]);
  if (inCluster()) return readFileSync(process.env.VOMLAR_TEST_POOLER_URL_FILE, 'utf8').trim() + name;
  return admin.replace(/\/postgres$/, '/' + name);
}

// The same database reached straight at PostgreSQL, never through the pooler: where each
// instance LISTENs for hints.
export function directDatabase(database) {
  const file = process.env.VOMLAR_TEST_PG_URL_FILE;
  if (!file || !database.startsWith('postgres')) return undefined;
  const admin = readFileSync(file, 'utf8').trim();
  return admin.replace(/\/postgres$/, '/' + databaseName(database));
}

export const databaseName = (database) => new URL(database).pathname.slice(1);

// The PostgreSQL administrator's psql, for what a test does to the server itself.
export function psqlAdmin(sql) {
  const admin = readFileSync(process.env.VOMLAR_TEST_PG_URL_FILE, 'utf8').trim();
  return execFileSync('psql', [admin, '-qAtc', sql], { encoding: 'utf8' });
}

export async function startService(options = {}) {
  if (inCluster() && !options.single) {
    const { startDeployment } = await import('./cluster.mjs');
    return startDeployment(options);
  }
  return startInstance(options);
}

// One vomlar-service process, whatever the mode.
export async function startInstance(options = {}) {
  const dataDir = options.dataDir || mkdtempSync(path.join(tmpdir(), 'vomlar-service-test-'));
  const database = options.database || freshDatabase();
  const config = {
    token_secret: SECRET,
    rate_per_address: 0,
    rate_per_token: 0,
    log_requests: false,
    ...options.config,
  };
  writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify(config));
  const args = ['--config', path.join(dataDir, 'config.json'), '--listen', '127.0.0.1:0', '--data-dir', dataDir];
  if (database !== 'sqlite') args.push('--database', database);
  args.push(...(options.args || []));
  const proc = spawn(BIN, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let logs = '';
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('service did not start:\n' + logs)), 60000);
    proc.stderr.on('data', (chunk) => {
      logs += chunk;
      const m = /listening on http:\/\/[\d.]+:(\d+)/.exec(logs);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    });
    // 'close', not 'exit': the last of stderr (the reason it stopped) may still be unread at exit.
    proc.on('close', (code) => { clearTimeout(timer); reject(new Error(`service exited (${code}):\n${logs}`)); });
  });
  proc.removeAllListeners('close');
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  const metrics = /metrics on (http:\/\/[\d.]+:\d+)/.exec(logs);
  const service = {
    base: `http://127.0.0.1:${port}`,
    api: `http://127.0.0.1:${port}/api`,
    metrics: metrics ? metrics[1] : `http://127.0.0.1:${port}`,
    port, proc, dataDir, database, options,
    logs: () => logs,
    exited,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      return exited;
    },
    async kill() {
      proc.kill('SIGKILL');
      return exited;
    },
    async cleanup() {
      await service.stop();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
  return service;
}

// Starts the same service again on its data folder and database.
export function restartService(service) {
  return startInstance({ ...service.options, dataDir: service.dataDir, database: service.database });
}

// Why a case looks at one process and so does not run against a deployment.
export const singleProcessOnly = (why) => inCluster() && `looks at one process: ${why}`;

export async function call(service, route, { method, body, token, headers = {}, raw } = {}) {
  const init = { method: method || (body !== undefined || raw !== undefined ? 'POST' : 'GET'), headers: { ...headers } };
  if (raw !== undefined) init.body = raw;
  else if (body !== undefined) init.body = JSON.stringify(body);
  if (init.body !== undefined && !init.headers['Content-Type']) init.headers['Content-Type'] = 'application/json';
  if (token) init.headers.Authorization = 'Bearer ' + token;
  const response = await fetch(service.api + route, init);
  const text = await response.text();
  let json = null;
  try { json = JSON.parse(text); } catch { json = null; }
  return { status: response.status, json, text, headers: response.headers };
}

// ---- wallets ----

const hex = (bytes) => Buffer.from(bytes).toString('hex');

export function makeWallet(seed) {
  const privateKey = createHash('sha256').update('wallet:' + seed).digest();
  const publicKey = secp256k1.getPublicKey(privateKey, false);
  const address = '0x' + hex(keccak_256(publicKey.slice(1))).slice(-40);
  return { privateKey, address, seed };
}

export function personalSign(wallet, message) {
  const bytes = Buffer.from(message, 'utf8');
  const prefixed = Buffer.concat([Buffer.from(`\x19Ethereum Signed Message:\n${bytes.length}`, 'utf8'), bytes]);
  const sig = secp256k1.sign(keccak_256(prefixed), wallet.privateKey);
  return '0x' + sig.toCompactHex() + (27 + sig.recovery).toString(16);
}

export function newSecret() {
  const secret = randomBytes(32).toString('hex');
  const id = createHash('sha256').update(secret, 'utf8').digest('hex').slice(0, 32);
  return { secret, id };
}

// The EIP-4361 ("Sign-In with Ethereum") text the service issues, line by line; answers its fields.
export function readSigninMessage(message) {
  const time = '(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z)';
  const grammar = new RegExp([
    '^([a-z0-9.-]+(?::\\d+)?) wants you to sign in with your Ethereum account:',
    '(0x[0-9a-fA-F]{40})',
    '',
    "([A-Za-z0-9 .,:;!?'()/&=+$@#~_*\\[\\]-]+)",
    '',
    'URI: (https?://\\S+)',
    'Version: 1',
    'Chain ID: (\\d+)',
    'Nonce: ([A-Za-z0-9]{8,})',
    `Issued At: ${time}`,
    `Expiration Time: ${time}`,
    'Request ID: ([0-9a-f]{32})$',
  ].join('\n'));
  const m = grammar.exec(message);
  if (!m) return null;
  const [, domain, address, statement, uri, chainId, nonce, issuedAt, expiresAt, requestId] = m;
  return { domain, address, statement, uri, chainId: Number(chainId), nonce, issuedAt: Date.parse(issuedAt), expiresAt: Date.parse(expiresAt), requestId };
}

// EIP-55: the address with each letter upper-cased where the Keccak-256 of its lower-case hex has a nibble of 8 or more.
export function checksumAddress(address) {
  const digits = address.slice(2).toLowerCase();
  const hash = hex(keccak_256(Buffer.from(digits, 'utf8')));
  return '0x' + [...digits].map((c, i) => (parseInt(hash[i], 16) >= 8 ? c.toUpperCase() : c)).join('');
}

// The message the service issues for this hand-off and account: { message, nonce, … }.
export async function signinRequest(service, wallet, id) {
  const info = await call(service, `/handoff?h=${id}&address=${wallet.address}`);
  if (info.status !== 200) throw new Error('no hand-off message: ' + info.text);
  return info.json;
}

export async function signHandoff(service, wallet, id) {
  const { message, nonce } = await signinRequest(service, wallet, id);
  return call(service, '/handoff', {
    body: { action: 'sign', id, nonce, address: wallet.address, signature: personalSign(wallet, message) },
  });
}

export const claim = (service, secret) => call(service, '/handoff', { body: { action: 'claim', secret, login: true } });

// The whole hand-off as the launcher and the browser page do it; answers the session.
export async function signIn(service, wallet) {
  const { secret, id } = newSecret();
  const signed = await signHandoff(service, wallet, id);
  if (signed.status !== 200) throw new Error('sign failed: ' + signed.text);
  const claimed = await claim(service, secret);
  if (!claimed.json || !claimed.json.token) throw new Error('claim failed: ' + claimed.text);
  return claimed.json;
}

export function forgeToken(payload, secret = SECRET) {
  const first = Buffer.from(JSON.stringify(payload)).toString('base64url');
  return first + '.' + createHmac('sha256', secret).update(first).digest('base64url');
}

export function tokenBody(token) {
  return JSON.parse(Buffer.from(token.split('.')[0], 'base64url').toString('utf8'));
}

// ---- local fakes of upstream services ----

export async function startFake(handler) {
  const requests = [];
  const server = http.createServer(async (req, res) => {
    let body = '';
    for await (const chunk of req) body += chunk;
    const url = new URL(req.url, 'http://x');
    const entry = { method: req.method, path: url.pathname, query: url.searchParams, body, headers: req.headers };
    requests.push(entry);
    try {
      const answer = await handler(entry);
      if (answer === undefined) { res.writeHead(404).end(); return; }
      const status = answer.status || 200;
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body ?? answer));
    } catch (e) {
      res.writeHead(500).end(String(e));
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

// An address where nothing listens: a port that was free a moment ago.
export async function deadUrl() {
  const server = http.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return `http://127.0.0.1:${port}`;
}

export async function waitFor(check, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Each instance reuses a board answer for 250 ms. Behind a round-robin proxy two reads in a row
// may come from two instances, so a test that compares them first waits out that moment.
export const boardsSettled = () => sleep(inCluster() ? 300 : 0);
