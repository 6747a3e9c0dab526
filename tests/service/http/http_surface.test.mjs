import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { call, makeWallet, signIn, singleProcessOnly, startService } from './harness.mjs';

// Sends a request exactly as written, so paths are not normalised by a client library.
function rawGet(port, target) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(`GET ${target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`));
    let data = '';
    socket.on('data', (d) => { data += d; });
    socket.on('end', () => resolve(Number(data.split(' ')[1])));
    socket.on('error', reject);
  });
}

describe('serving', () => {
  let service, webRoot;
  before(async () => {
    webRoot = mkdtempSync(path.join(tmpdir(), 'vomlar-web-'));
    writeFileSync(path.join(webRoot, 'index.html'), '<!doctype html><title>VOMLAR</title>');
    writeFileSync(path.join(webRoot, 'app.js'), 'console.log(1)');
    writeFileSync(path.join(webRoot, 'fonts.css'), 'body{}');
    mkdirSync(path.join(webRoot, 'fonts'));
    writeFileSync(path.join(webRoot, 'fonts', 'a.woff2'), 'w');
    mkdirSync(path.join(webRoot, 'img'));
    writeFileSync(path.join(webRoot, 'img', 'x.svg'), '<svg/>');
    writeFileSync(path.join(tmpdir(), 'vomlar-outside-secret.txt'), 'secret');
    service = await startService({ args: ['--web-root', webRoot, '--allowed-origin', 'https://launcher.example'] });
  });
  after(async () => { await service.cleanup(); rmSync(webRoot, { recursive: true, force: true }); });

  test('the web-mode launcher under /app with the right content types', async () => {
    const cases = [
      ['/app', 200, 'text/html'], ['/app/', 200, 'text/html'], ['/app/index.html', 200, 'text/html'],
      ['/app/app.js', 200, 'text/javascript'], ['/app/fonts.css', 200, 'text/css'],
      ['/app/fonts/a.woff2', 200, 'font/woff2'], ['/app/img/x.svg', 200, 'image/svg+xml'],
      ['/app/img/', 404, null], ['/app/missing.js', 404, null],
    ];
    for (const [route, status, type] of cases) {
      const r = await fetch(service.base + route);
      assert.equal(r.status, status, route);
      if (type) assert.ok(r.headers.get('content-type').startsWith(type), `${route}: ${r.headers.get('content-type')}`);
    }
  });

  test('/app without its slash is sent to /app/, so the page finds its files', async () => {
    for (const [route, location] of [['/app', '/app/'], ['/app?x=1', '/app/?x=1']]) {
      const r = await fetch(service.base + route, { redirect: 'manual' });
      assert.equal(r.status, 302, route);
      assert.equal(r.headers.get('location'), location, route);
    }
  });

  test('no path leaves the web root', async () => {
    for (const target of ['/app/../vomlar-outside-secret.txt', '/app/%2e%2e/vomlar-outside-secret.txt',
      '/app/..%2fvomlar-outside-secret.txt', '/app/img/../../vomlar-outside-secret.txt', '/app//etc/passwd', '/app/%00']) {
      const status = await rawGet(service.port, target);
      assert.ok(status === 404 || status === 400, `${target}: ${status}`);
    }
  });

  test('CORS for the launcher\'s origins only, with preflight', async () => {
    for (const origin of ['vomlar-app://localhost', service.base, 'https://launcher.example']) {
      const pre = await fetch(service.api + '/friends', { method: 'OPTIONS', headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization,content-type' } });
      assert.equal(pre.status, 204, origin);
      assert.equal(pre.headers.get('access-control-allow-origin'), origin);
      assert.match(pre.headers.get('access-control-allow-headers'), /Authorization/);
      const get = await fetch(service.api + '/scores?game=tanuki', { headers: { Origin: origin } });
      assert.equal(get.headers.get('access-control-allow-origin'), origin);
    }
    const evil = await fetch(service.api + '/friends', { method: 'OPTIONS', headers: { Origin: 'https://evil.example' } });
    assert.equal(evil.status, 403);
    const evilGet = await fetch(service.api + '/scores?game=tanuki', { headers: { Origin: 'https://evil.example' } });
    assert.equal(evilGet.headers.get('access-control-allow-origin'), null);
  });

  test('the wallet page shows the connect code and refuses a broken link', async () => {
    const id = '0123456789abcdef0123456789abcdef';
    const page = await fetch(service.base + '/wallet?h=' + id);
    assert.equal(page.status, 200);
    assert.match(page.headers.get('content-security-policy'), /script-src 'self'/);
    const html = await page.text();
    assert.ok(html.includes('0123-4567'));
    for (const bad of ['', '?h=', '?h=<script>alert(1)</script>', '?h=' + id + 'ff']) {
      const r = await fetch(service.base + '/wallet' + bad);
      assert.equal(r.status, 400, bad);
      assert.ok(!(await r.text()).includes('<script>alert'), 'nothing from the link is echoed');
    }
    assert.equal((await fetch(service.base + '/wallet.js')).headers.get('content-type').split(';')[0], 'text/javascript');
  });

  test('unknown paths answer a JSON error', async () => {
    const r = await call(service, '/nothing-here');
    assert.equal(r.status, 404);
    assert.equal(r.json.error, 'Not found.');
  });
});

describe('rate limits', () => {
  let service;
  before(async () => { service = await startService({ config: { rate_per_address: 2, rate_per_token: 0 } }); });
  after(() => service.cleanup());

  test('a burst from one address is cut off with 429 and an error', async () => {
    const answers = [];
    for (let i = 0; i < 30; i++) answers.push(await call(service, '/scores?game=tanuki'));
    const limited = answers.filter((r) => r.status === 429);
    assert.ok(limited.length > 0, 'some requests were limited');
    assert.ok(answers.slice(0, 6).every((r) => r.status === 200), 'a short burst passes');
    assert.match(limited[0].json.error, /Too many requests/);
    assert.equal(limited[0].headers.get('retry-after'), '1');
    // Static files are not counted: a page load fetches many at once.
    for (let i = 0; i < 10; i++) assert.equal((await fetch(service.base + '/wallet.css')).status, 200);
  });
});

describe('rate limits behind a reverse proxy', { skip: singleProcessOnly('plays the proxy itself; nginx in front appends its own X-Forwarded-For entry') }, () => {
  let service;
  before(async () => { service = await startService({ config: { rate_per_address: 2, rate_per_token: 0, behind_proxy: true } }); });
  after(() => service.cleanup());

  test('clients are told apart by the address the proxy appended', async () => {
    const from = (client) => ({ headers: { 'X-Forwarded-For': `203.0.113.9, ${client}` } });
    const statuses = [];
    for (let i = 0; i < 20; i++) statuses.push((await call(service, '/scores?game=tanuki', from('198.51.100.1'))).status);
    assert.ok(statuses.includes(429));
    assert.equal((await call(service, '/scores?game=tanuki', from('198.51.100.2'))).status, 200);
  });
});

describe('per-player rate limit', () => {
  let service;
  before(async () => { service = await startService({ config: { rate_per_address: 0, rate_per_token: 1 } }); });
  after(() => service.cleanup());

  test('one player cannot flood the service; another still gets through', async () => {
    const [a, b] = await Promise.all([signIn(service, makeWallet('rl-a')), signIn(service, makeWallet('rl-b'))]);
    const statuses = [];
    for (let i = 0; i < 12; i++) statuses.push((await call(service, '/friends', { token: a.token })).status);
    assert.ok(statuses.includes(429));
    assert.equal((await call(service, '/friends', { token: b.token })).status, 200);
  });
});

describe('start and stop', () => {
  test('a secret is generated with owner-only rights and SIGTERM ends the process cleanly',
    { skip: singleProcessOnly('a generated secret belongs to one data folder; a deployment shares one set in its config') }, async () => {
    const service = await startService({ config: { token_secret: '', log_requests: true } });
    const mode = statSync(path.join(service.dataDir, 'token-secret')).mode & 0o777;
    assert.equal(mode, 0o600);
    const session = await signIn(service, makeWallet('stop'));
    assert.equal((await call(service, '/friends', { token: session.token })).status, 200);
    const { code, signal } = await service.stop();
    assert.deepEqual([code, signal], [0, null]);
    assert.ok(!service.logs().includes(session.token), 'the token never reaches the log');
    rmSync(service.dataDir, { recursive: true, force: true });
  });

  test('bad options stop the start with a message', async () => {
    await assert.rejects(startService({ args: ['--listen', 'nonsense'] }), /HOST:PORT/);
    await assert.rejects(startService({ args: ['--frobnicate'] }), /Unknown option/);
  });
});
