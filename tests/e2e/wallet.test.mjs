// The wallet view and GRAVEPIT's operators market in the real launcher, signed in: balances read
// from JSON-RPC stand-ins on the deployment's chain addresses (HTTPS on loopback), the market and
// assets from the real vomlar-service behind the deployment's service address, real clicks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDesktop, waitFor } from './lib/desktop.mjs';
import { launch, mainWindow, startReports, pageReady, proxyTo, askPage, clickInPage } from './lib/launcher.mjs';
import { fixtureCredentials } from './lib/fixture-certificate.mjs';

const require = createRequire(import.meta.url);
const { startChainNode } = require('../pages/launcher/chain-node.js');

const SOURCE = process.env.VOMLAR_SOURCE_DIR;
const SERVICE = process.env.VOMLAR_SERVICE || join(process.env.VOMLAR_BUILD_DIR || '', 'service', 'vomlar-service');
const DEPLOYMENT = JSON.parse(readFileSync(join(SOURCE, 'config', 'test.json'), 'utf8'));
const SHOTS = process.env.VOMLAR_SHOTS;
const SECRET = 'wallet-e2e-secret-0123456789abcdef0123456789abcdef';
const SAND = '0xbbba073c31bf03b8acf7c28ef0738decf3695683';
const ME = '0x' + '5eed'.repeat(10);
const T0 = Date.UTC(2025, 2, 5, 12);

const ROSTER = [
  { chain: 'robinhood', tokenId: 11, mintedAt: T0, name: 'Ace', rank: 14, prestige: 1, grits: 1500, secondsPlayed: 9000, owner: ME,
    listing: { eth: 0.042, currency: 'ETH', usd: 126, url: 'https://opensea.example/11' } },
  { chain: 'ronin', tokenId: 4, mintedAt: T0, name: 'Bishop', rank: 12, grits: 820, secondsPlayed: 1500, owner: ME },
  { chain: 'ronin', tokenId: 9, mintedAt: T0 + 86400e3, name: 'Cinder Wolf', rank: 30, grits: 40210, secondsPlayed: 360000, owner: '0x' + '77'.repeat(20),
    listing: { eth: 0.5, currency: 'RON', usd: 1.2, url: 'https://market.example/9' } },
  { chain: 'robinhood', tokenId: 2, name: 'Dusk', rank: 3, grits: 5, owner: '0x' + '88'.repeat(20) },
];

let reports, service, upstream, nodes = [], serviceData;

function token() {
  const body = Buffer.from(JSON.stringify({ address: ME, career: ME, exp: Date.now() + 12 * 3600e3 })).toString('base64url');
  return body + '.' + createHmac('sha256', SECRET).update(body).digest('base64url');
}

async function startService(config) {
  serviceData = mkdtempSync(join(tmpdir(), 'vomlar-wallet-e2e-'));
  writeFileSync(join(serviceData, 'config.json'), JSON.stringify(config));
  const child = spawn(SERVICE, ['--config', join(serviceData, 'config.json'), '--listen', '127.0.0.1:0', '--data-dir', serviceData], { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  const port = await new Promise((resolve, reject) => {
    child.stderr.on('data', (d) => {
      log += d;
      const m = /listening on http:\/\/[\d.]+:(\d+)/.exec(log);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', (code) => reject(new Error('vomlar-service exited with ' + code + ':\n' + log)));
  });
  return { port, child };
}

before(async () => {
  upstream = createServer((req, res) => {
    res.setHeader('Content-Type', 'application/json');
    if (req.url === '/roster') return res.end(JSON.stringify({ roster: ROSTER }));
    if (req.url === '/owned/' + ME) return res.end(JSON.stringify({ owned: [{ url: 'https://sandbox.example/asset/12', name: 'Gravepit Crate', tokenId: '12' }] }));
    res.end(JSON.stringify({ owned: [] }));
  });
  await new Promise((r) => upstream.listen(0, '127.0.0.1', r));
  const market = 'http://127.0.0.1:' + upstream.address().port;
  service = await startService({
    token_secret: SECRET,
    rate_per_address: 0,
    rate_per_token: 0,
    upstreams: {
      operators: [market + '/roster'],
      chains: [{ chain: 'robinhood', explorer: 'https://explorer.example', contract: '0x' + 'c0'.repeat(20) }],
      props: market + '/owned/{owner}',
    },
  });
  // The launcher's service address is also where page scripts report; everything else goes on
  // to the real service.
  reports = await startReports({ forward: proxyTo(`http://127.0.0.1:${service.port}`) });

  const addresses = Object.fromEntries(Object.entries(DEPLOYMENT.rpc).map(([name, a]) => [name, new URL(a)]));
  // The chains' stand-ins show the fixture sites' certificate, the one the test launcher trusts.
  const tls = fixtureCredentials();
  for (const [name, url] of Object.entries(addresses)) {
    const node = await startChainNode({ host: url.hostname, port: Number(url.port || 443), tls });
    node.name = name;
    nodes.push(node);
  }
  const node = (name) => nodes.find((n) => n.name === name);
  node('robinhood').setBalance(ME, 1234567890123456789n);
  node('ronin').setBalance(ME, 42n * 10n ** 18n);
  // The first Polygon endpoint is broken: the second one answers.
  node('polygon').mode = 'rpc-error';
  node('polygon_backup').setBalance(ME, 5n * 10n ** 16n);
  node('polygon_backup').setToken(SAND, ME, 2500n * 10n ** 18n);
});

after(async () => {
  await reports?.close();
  for (const n of nodes) await n.close();
  service?.child.kill('SIGTERM');
  upstream?.close();
  if (serviceData) rmSync(serviceData, { recursive: true, force: true });
});

const ask = (desktop, expression) => askPage(desktop, reports, 'main', expression);

const click = (desktop, window, selector) => clickInPage(desktop, reports, window, selector);

test('signed in, the wallet view shows balances and NFTs, and the Characters tab the market with a working sort', async () => {
  const desktop = await startDesktop();
  try {
    mkdirSync(desktop.dataFolder, { recursive: true });
    writeFileSync(join(desktop.dataFolder, 'session.json'),
      JSON.stringify({ address: ME, career: ME, expiresAt: Date.now() + 12 * 3600e3, token: token() }));
    launch(desktop);
    const window = await mainWindow(desktop);
    await pageReady(desktop, reports, 'main');
    await waitFor(async () => (await ask(desktop, 'wallet')) === ME, { what: 'the kept session' });
    await desktop.x('xdotool', ['windowactivate', '--sync', window.id]);

    await click(desktop, window, '#nav-wallet');
    const state = await waitFor(async () => {
      const s = await ask(desktop, `({
        view,
        tokens: [...document.querySelectorAll('#w-tokens .w-token')].map((c) => c.querySelector('.w-amt').textContent + ' / ' + c.querySelector('.w-chain').textContent),
        heads: [...document.querySelectorAll('#w-nfts .nft-head')].map((h) => h.textContent),
        cards: [...document.querySelectorAll('#w-nfts .nft')].map((n) => [...n.children].map((c) => c.textContent).filter(Boolean).join(' | ')),
        pictures: [...document.querySelectorAll('#w-tokens img')].filter((i) => i.complete && i.naturalWidth > 0).length,
      })`);
      return s.tokens.every((t) => !t.startsWith('…')) && s.heads.length === 3 ? s : null;
    }, { what: 'balances and NFT groups' });
    assert.equal(state.view, 'wallet');
    assert.deepEqual(state.tokens, ['1.23 ETH / Robinhood Chain', '42 RON / Ronin', '0.05 POL / Polygon', '2,500 SAND / Polygon']);
    assert.deepEqual(state.heads, ['Robinhood Chain1', 'Ronin1', 'Polygon1']);
    assert.deepEqual(state.cards, [
      'Ace | Ace | Operator #1 · P1 · Rank 14 | Listed for 0.042 ETH',
      'Bishop | Bishop | Operator #2 · Rank 12 | 820 GRITS',
      'S | Gravepit Crate | The Sandbox ASSET',
    ]);
    assert.equal(state.pictures, 4);
    // Every balance went to its own chain's endpoint; Polygon's second endpoint stood in for the first.
    const calls = Object.fromEntries(nodes.map((n) => [n.name, n.requests.map((r) => r.call.method + ' ' + JSON.stringify(r.call.params[0]))]));
    assert.deepEqual([...new Set(calls.robinhood)], ['eth_getBalance "' + ME + '"']);
    assert.deepEqual([...new Set(calls.ronin)], ['eth_getBalance "' + ME + '"']);
    assert.deepEqual([...new Set(calls.polygon_backup)].sort(),
      ['eth_call {"to":"' + SAND + '","data":"0x70a08231' + '0'.repeat(24) + ME.slice(2) + '"}', 'eth_getBalance "' + ME + '"']);
    assert.deepEqual([...calls.polygon].sort(), [...calls.polygon_backup].sort(), 'every Polygon call went to the first endpoint before the second');
    if (SHOTS) await desktop.x('import', ['-window', 'root', join(SHOTS, 'e2e-wallet.png')]);

    await click(desktop, window, '#nav-library');
    await click(desktop, window, '#tab-characters');
    const rows = () => ask(desktop, `[...document.querySelectorAll('#ops .op')].map((r) => r.querySelector('.op-name').textContent + ' ' + r.querySelector('.op-num .accent').textContent)`);
    await waitFor(async () => (await rows()).length === 4, { what: 'the market list' });
    // Numbered across chains in mint order (same millisecond: Robinhood Chain first), newest first.
    assert.deepEqual(await rows(), ['Dusk #4', 'Cinder Wolf #3', 'Bishop #2', 'Ace #1']);
    if (SHOTS) await desktop.x('import', ['-window', 'root', join(SHOTS, 'e2e-market.png')]);

    await click(desktop, window, '#ops-sorts [data-sort="price"]');
    await waitFor(async () => (await ask(desktop, `document.querySelector('#ops-sorts [aria-pressed="true"]').dataset.sort`)) === 'price', { what: 'the Price sort' });
    assert.deepEqual(await rows(), ['Ace #1', 'Cinder Wolf #3', 'Dusk #4', 'Bishop #2']);
    await click(desktop, window, '#ops-sorts [data-sort="price"]');
    await waitFor(async () => (await rows())[0] === 'Cinder Wolf #3', { what: 'the dearest first' });
    assert.deepEqual(await rows(), ['Cinder Wolf #3', 'Ace #1', 'Dusk #4', 'Bishop #2']);
  } finally {
    await desktop.stop();
  }
});
