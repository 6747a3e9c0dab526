'use strict';
// The operators market (GRAVEPIT's Characters tab) and the wallet view, against the real
// vomlar-service with a stand-in for its market upstream, and a JSON-RPC stand-in per chain
// behind the deployment's endpoint addresses.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { STAGE, COMPILED_API, startPageServer, launchBrowser, openLauncher, makeToken, scriptsReady } = require('./harness');
const { startService } = require('./service');
const { startChainNode } = require('./chain-node');

const SERVICE = process.env.VOMLAR_SERVICE;
const SHOTS = process.env.VOMLAR_SHOTS; // a folder: review screenshots are written there
const DEPLOYMENT = JSON.parse(fs.readFileSync(path.join(STAGE, '..', 'config.json'), 'utf8'));
const SAND = '0xbbba073c31bf03b8acf7c28ef0738decf3695683';

const ME = '0x' + 'ab12'.repeat(10);
const OTHER = '0x' + 'cd34'.repeat(10);
const TOKEN = makeToken({ address: ME, exp: Date.now() + 12 * 3600e3 });
const DAY = 24 * 3600e3;
const T0 = Date.UTC(2025, 2, 5, 12, 0, 0); // 5 Mar 2025, midday

// The market as the upstream has it; tests replace it.
const upstream = { roster: [], owned: new Map() };

function startUpstream() {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      const url = new URL(req.url, 'http://x');
      let body;
      if (url.pathname === '/roster') body = { roster: upstream.roster };
      else if (url.pathname.startsWith('/owned/')) body = { owned: upstream.owned.get(url.pathname.slice(7)) || [] };
      if (!body) {
        res.writeHead(503);
        return res.end('down');
      }
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(body));
    });
    server.listen(0, '127.0.0.1', () => resolve({
      url: 'http://127.0.0.1:' + server.address().port,
      close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
    }));
  });
}

const MARKET_CHAINS = [{ chain: 'robinhood', explorer: 'https://rh-explorer.example', contract: '0xc0ffee00000000000000000000000000000000aa' }];

describe('wallet and market views', { skip: !SERVICE && 'VOMLAR_SERVICE names no vomlar-service binary' }, () => {
  let browser, server, market, service, deadService;
  const chains = {}; // rpc name in the deployment -> stand-in node

  before(async () => {
    market = await startUpstream();
    const config = (operators, props) => ({
      cache_seconds: 0,
      rate_per_address: 0,
      rate_per_token: 0,
      upstream_timeout_seconds: 2,
      upstreams: { operators: [operators], chains: MARKET_CHAINS, props },
    });
    service = await startService({ binary: SERVICE, webRoot: STAGE, config: config(market.url + '/roster', market.url + '/owned/{owner}') });
    // A service whose market source never answers.
    deadService = await startService({ binary: SERVICE, webRoot: STAGE, config: config('http://127.0.0.1:9/roster', 'http://127.0.0.1:9/{owner}') });
    for (const name of Object.keys(DEPLOYMENT.rpc)) chains[name] = await startChainNode();
    server = await startPageServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    for (const node of Object.values(chains)) await node.close();
    await service?.stop();
    await deadService?.stop();
    await market?.close();
  });

  function resetChains() {
    for (const node of Object.values(chains)) {
      node.mode = 'ok';
      node.hold = false;
      node.down = false;
      node.release();
      node.requests.length = 0;
    }
  }

  // A browser context whose desktop pages reach `api` (the real service) at the compiled-in API
  // address, and the chain stand-ins at the deployment's RPC addresses. `intercept(path)` may
  // answer an API path itself: {status, body} or 'abort'.
  async function newContext({ api = service, viewport, intercept } = {}) {
    const context = await browser.newContext({ viewport: viewport || { width: 1280, height: 800 } });
    const counts = { operators: 0, props: 0, gate: null };
    const apiOrigin = new URL(COMPILED_API).origin;
    const forward = async (route, target) => {
      try {
        const res = await route.fetch({ url: target });
        await route.fulfill({ response: res, headers: { ...res.headers(), 'access-control-allow-origin': '*' } });
      } catch (err) {
        await route.abort('connectionrefused').catch(() => {});
      }
    };
    await context.route((url) => url.origin === apiOrigin, async (route) => {
      const url = new URL(route.request().url());
      const rest = url.pathname.replace(/^\/api/, '');
      if (rest === '/operators') counts.operators++;
      if (rest === '/props') counts.props++;
      if (counts.gate) await counts.gate;
      const own = intercept && intercept(rest);
      if (own === 'abort') return route.abort('connectionrefused');
      if (own) {
        return route.fulfill({
          status: own.status || 200,
          headers: { 'access-control-allow-origin': '*' },
          contentType: typeof own.body === 'string' ? 'text/html' : 'application/json',
          body: typeof own.body === 'string' ? own.body : JSON.stringify(own.body),
        });
      }
      return forward(route, api.origin + '/api' + rest + url.search);
    });
    for (const [name, address] of Object.entries(DEPLOYMENT.rpc)) {
      const origin = new URL(address).origin;
      await context.route((url) => url.origin === origin, async (route) => {
        const node = chains[name];
        if (node.down) return route.abort('connectionrefused');
        return forward(route, node.url + '/');
      });
    }
    return { context, counts };
  }

  const signedIn = (address = ME) => ({ session: { value: { address, token: TOKEN, career: address } } });

  const rows = (page) => page.$$eval('#ops .op', (list) => list.map((r) => ({
    cells: r.children.length,
    num: r.querySelector('.op-num .accent').textContent,
    title: r.querySelector('.op-num .accent').title,
    date: r.querySelector('.op-num .op-sub').textContent,
    icon: r.querySelector('.op-chain').getAttribute('src'),
    chainTitle: r.querySelector('.op-chain').title,
    name: r.querySelector('.op-name').textContent,
    rank: r.querySelector('.op-rank').textContent,
    grits: r.querySelector('.op-grits').innerText.replace(/\n+/g, ' | '),
    owner: r.querySelector('.op-owner').textContent,
    price: r.querySelector('.op-price').innerText.replace(/\n+/g, ' | '),
    buy: r.querySelector('.op-buy') ? r.querySelector('.op-buy').href : null,
    explorer: r.querySelector('.op-explorer') ? r.querySelector('.op-explorer').href : null,
  })));
  const order = async (page) => (await rows(page)).map((r) => r.num).join(' ');

  const walletView = (page) => page.evaluate(() => ({
    tokens: [...document.querySelectorAll('#w-tokens .w-token')].map((c) => c.querySelector('.w-amt').textContent + ' / ' + c.querySelector('.w-chain').textContent),
    groups: [...document.querySelectorAll('#w-nfts .nft-group')].map((g) => ({
      head: g.querySelector('.nft-head').textContent,
      cards: [...g.querySelectorAll('.nft')].map((n) => [...n.children].map((c) => c.textContent).filter(Boolean).join(' | ')),
      note: g.querySelector('.note') ? g.querySelector('.note').textContent : null,
    })),
  }));
  const balancesShown = (page) => page.waitForFunction(() => {
    const cells = [...document.querySelectorAll('#w-tokens .w-val')];
    return cells.length === 4 && cells.every((c) => c.textContent !== '…');
  });

  async function shot(page, name) {
    if (!SHOTS) return;
    fs.mkdirSync(SHOTS, { recursive: true });
    if (name.startsWith('market')) await page.locator('#ops-sorts').evaluate((n) => n.scrollIntoView());
    await page.screenshot({ path: path.join(SHOTS, name + '.png'), fullPage: false });
  }

  it('numbers operators across chains in mint order and draws the eight-column market list', async () => {
    resetChains();
    upstream.roster = [
      { chain: 'robinhood', tokenId: 7, mintedAt: T0, name: 'Vex', rank: 40, prestige: 2, grits: 12500, secondsPlayed: 7300, owner: ME.toUpperCase().replace('0X', '0x'),
        listing: { eth: 0.05, currency: 'ETH', usd: 150.5, url: 'https://opensea.example/rh/7' } },
      { chain: 'ronin', tokenId: 3, mintedAt: T0, name: 'Same Millisecond On Ronin', rank: 3, prestige: 0, grits: 10, secondsPlayed: 59, owner: OTHER,
        listing: { eth: 1234.56789, currency: 'RON', url: 'https://market.example/ronin/3' } },
      { tokenId: 2, mintedAt: T0 - DAY, name: '<b>First</b>', rank: 1, grits: 0, secondsPlayed: 3600 },
      { chain: 'ethereum', tokenId: 5, mintedAt: T0 + DAY, name: 'Elsewhere', rank: 9, owner: OTHER },
      { chain: 'ronin', tokenId: 1, name: 'Undated Ronin', rank: 2 },
      { chain: 'robinhood', tokenId: 9, name: 'Undated Nine', rank: 2 },
      { chain: 'robinhood', tokenId: 4, mintedAt: 0, name: 'Zero Time', rank: 2 },
    ];
    const { context } = await newContext();
    const { page, problems } = await openLauncher(browser, server, { context });
    await page.click('#tab-characters');
    await page.waitForSelector('#ops .op');
    const list = await rows(page);
    // Newest first: the register read backwards.
    assert.deepEqual(list.map((r) => [r.num, r.name]), [
      ['#7', 'Undated Ronin'],
      ['#6', 'Undated Nine'],
      ['#5', 'Zero Time'],
      ['#4', 'Elsewhere'],
      ['#3', 'Same Millisecond On Ronin'],
      ['#2', 'Vex'],
      ['#1', '<b>First</b>'],
    ]);
    assert.ok(list.every((r) => r.cells === 8));
    const byName = Object.fromEntries(list.map((r) => [r.name, r]));
    const vex = byName.Vex;
    assert.deepEqual(
      [vex.title, vex.date, vex.icon, vex.chainTitle, vex.rank, vex.grits, vex.owner, vex.price, vex.buy, vex.explorer],
      ['Robinhood Chain token #7', '5 Mar 2025', 'img/robinhood.png', 'Robinhood Chain', 'P2 · Rank 40', '12,500 GRITS | 2h played',
        '0xAB12…AB12', '0.05 ETH | $150.5 | BUY', 'https://opensea.example/rh/7', 'https://rh-explorer.example/token/0xc0ffee00000000000000000000000000000000aa']
    );
    const ronin = byName['Same Millisecond On Ronin'];
    assert.deepEqual([ronin.title, ronin.icon, ronin.rank, ronin.grits, ronin.price, ronin.explorer],
      ['Ronin token #3', 'img/ronin.png', 'Rank 3', '10 GRITS | 0m played', '1,234.568 RON | BUY', DEPLOYMENT.explorers.ronin + '/']);
    const first = byName['<b>First</b>'];
    assert.deepEqual([first.title, first.date, first.grits, first.owner, first.price, first.buy], ['Robinhood Chain token #2', '4 Mar 2025', '0 GRITS | 1h played', '', 'Not for sale', null]);
    // A chain the page does not know: Robinhood Chain's icon, its own name, no explorer to link.
    const elsewhere = byName.Elsewhere;
    assert.deepEqual([elsewhere.icon, elsewhere.chainTitle, elsewhere.explorer], ['img/robinhood.png', 'ethereum', null]);
    for (const name of ['Undated Ronin', 'Undated Nine', 'Zero Time']) assert.equal(byName[name].date, '', name + ' shows no date');
    // Names stay text; outside links open in a new context.
    assert.equal(await page.locator('#ops b').count(), 0);
    assert.equal(await page.locator('#ops a:not([target="_blank"][rel="noopener"])').count(), 0);
    await shot(page, 'market-1280');
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('sorts four ways: ties newest first, unlisted operators last in either direction', async () => {
    resetChains();
    // Register numbers follow the mint order: op n is #n.
    const op = (n, listing, prestige, rank, grits) => ({ chain: 'robinhood', tokenId: 100 + n, mintedAt: T0 + n * 1000, name: 'Op ' + n, owner: ME, prestige, rank, grits, ...(listing ? { listing: { eth: listing, url: 'https://opensea.example/' + n } } : {}) });
    upstream.roster = [op(1, 0.5, 0, 90, 100), op(2, 0, 1, 1, 300), op(3, 0.2, 0, 90, 300), op(4, 0, 2, 5, 50), op(5, 0.5, 1, 1, 100), op(6, 2, 0, 10, 300)];
    const { context } = await newContext();
    const { page, problems } = await openLauncher(browser, server, { context, answers: signedIn() });
    await page.click('#tab-characters');
    await page.waitForSelector('#ops .op');
    // [button pressed, market order, pressed button]
    const steps = [
      [null, '#6 #5 #4 #3 #2 #1', 'Newest'],
      ['Newest', '#1 #2 #3 #4 #5 #6', 'Newest'],
      ['Price', '#3 #5 #1 #6 #4 #2', 'Price'],
      ['Price', '#6 #5 #1 #3 #4 #2', 'Price'],
      ['Rank', '#4 #5 #2 #3 #1 #6', 'Rank'],
      ['Rank', '#6 #3 #1 #5 #2 #4', 'Rank'],
      ['GRITS', '#6 #3 #2 #5 #1 #4', 'GRITS'],
      ['GRITS', '#4 #5 #1 #6 #3 #2', 'GRITS'],
      ['Newest', '#6 #5 #4 #3 #2 #1', 'Newest'],
    ];
    for (const [button, expected, pressed] of steps) {
      if (button) await page.click(`#ops-sorts button:text-is("${button}")`);
      assert.equal(await order(page), expected, 'after ' + button);
      assert.deepEqual(await page.$$eval('#ops-sorts [aria-pressed="true"]', (b) => b.map((x) => x.textContent)), [pressed]);
    }
    // The wallet's cards follow the same sort.
    await page.click('#ops-sorts button:text-is("Price")');
    await page.click('#nav-wallet');
    const view = await walletView(page);
    assert.deepEqual(view.groups[0].cards.map((c) => c.split(' | ')[0]), ['Op 3', 'Op 5', 'Op 1', 'Op 6', 'Op 4', 'Op 2']);
    assert.deepEqual(view.groups[0].cards[0].split(' | ').slice(1), ['Op 3', 'Operator #3 · Rank 90', 'Listed for 0.2 ETH']);
    assert.deepEqual(view.groups[0].cards[4].split(' | ').slice(1), ['Op 4', 'Operator #4 · P2 · Rank 5', '50 GRITS']);
    assert.equal(view.groups[0].head, 'Robinhood Chain6');
    assert.deepEqual([view.groups[1].head, view.groups[1].note], ['Ronin0', 'No GRAVEPIT operators on Ronin.']);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('shares one load in flight and answers from a cache younger than 60 s', async () => {
    resetChains();
    upstream.roster = [{ chain: 'robinhood', tokenId: 1, mintedAt: T0, name: 'Solo', rank: 1 }];
    const { context, counts } = await newContext();
    await context.clock.install();
    let open;
    counts.gate = new Promise((resolve) => { open = resolve; });
    const { page, problems } = await openLauncher(browser, server, { context });
    await page.click('#tab-characters');
    assert.equal(await page.locator('#ops').textContent(), 'Loading operators…');
    const same = await page.evaluate(() => {
      const a = loadRoster(true);
      return a === loadRoster() && a === loadRoster(true);
    });
    assert.equal(same, true, 'callers during a load get that load');
    counts.gate = null;
    open();
    await page.waitForSelector('#ops .op');
    assert.equal(counts.operators, 1);

    // Reopening the tab within 60 s draws from the cache.
    // (The page's clock also runs on by itself, so leave the test's own pace some room.)
    await page.clock.fastForward(50000);
    await page.click('#tab-overview');
    await page.click('#tab-characters');
    assert.equal(await page.evaluate(() => loadRoster().then((r) => r.length)), 1);
    assert.equal(counts.operators, 1);
    // After 60 s it asks again; a reload that fails keeps the roster on screen.
    await page.clock.fastForward(10001);
    upstream.roster = [...upstream.roster, { chain: 'ronin', tokenId: 1, mintedAt: T0 + 1, name: 'Duo', rank: 1 }];
    await page.click('#tab-overview');
    await page.click('#tab-characters');
    await page.waitForFunction(() => document.querySelectorAll('#ops .op').length === 2);
    assert.equal(counts.operators, 2);
    await context.close();
    assert.deepEqual(problems, []);
  });

  it('says when the market cannot be reached, and keeps the last roster when a reload fails', async () => {
    resetChains();
    {
      const { context } = await newContext({ api: deadService });
      const { page, problems } = await openLauncher(browser, server, { context, answers: signedIn() });
      await page.click('#tab-characters');
      await page.waitForFunction(() => document.getElementById('ops').textContent.startsWith('Could'));
      assert.equal(await page.locator('#ops').textContent(), 'Could not reach the GRAVEPIT market. Try again in a moment.');
      await page.click('#nav-wallet');
      await balancesShown(page);
      const view = await walletView(page);
      assert.deepEqual(view.groups.map((g) => [g.head, g.note]), [
        ['Robinhood Chain', 'Could not reach the GRAVEPIT market.'],
        ['Ronin', 'Could not reach the GRAVEPIT market.'],
      ], 'no count while the roster is unknown, and no Polygon group without assets');
      assert.deepEqual(problems, []);
      await context.close();
    }
    upstream.roster = [{ chain: 'ronin', tokenId: 8, mintedAt: T0, name: 'Keeper', rank: 1, owner: ME }];
    let failing = false;
    const { context } = await newContext({ intercept: (rest) => (failing && rest === '/operators' ? 'abort' : null) });
    const { page, problems } = await openLauncher(browser, server, { context, answers: signedIn() });
    await page.click('#tab-characters');
    await page.waitForSelector('#ops .op');
    failing = true;
    assert.equal(await page.evaluate(() => loadRoster(true).then((r) => r.length)), 1);
    assert.equal(await order(page), '#1');
    await page.click('#nav-wallet');
    assert.equal((await walletView(page)).groups[1].cards.length, 1);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('reads each balance from its chain and shows it exactly: 0, 1 wei, 10^18, 10^30 and odd amounts', async () => {
    resetChains();
    upstream.roster = [];
    const B = OTHER;
    // [wallet, rpc name, contract or null, wei, shown]
    const cases = [
      [ME, 'robinhood', null, 0n, '0'],
      [ME, 'ronin', null, 1n, '<0.0001'],
      [ME, 'polygon', null, 10n ** 18n, '1'],
      [ME, 'polygon', SAND, 10n ** 30n, '1,000,000,000,000'],
      [B, 'robinhood', null, 1234567890123456789n, '1.23'],
      [B, 'ronin', null, 123456789012345678901n, '123.46'],
      [B, 'polygon', null, 123456789012345679n, '0.1235'],
      [B, 'polygon', SAND, 1234500000000000000001n, '1,235'],
    ];
    for (const [who, chain, contract, wei] of cases) {
      if (contract) chains[chain].setToken(contract, who, wei);
      else chains[chain].setBalance(who, wei);
    }
    const { context } = await newContext();
    const { page, problems } = await openLauncher(browser, server, { context, answers: signedIn() });
    await page.click('#nav-wallet');
    for (const who of [ME, B]) {
      if (who !== ME) await page.evaluate((a) => { setWallet(null); setWallet(a, 'tok'); }, who);
      await balancesShown(page);
      const shown = cases.filter((c) => c[0] === who).map((c) => c[4]);
      assert.deepEqual((await walletView(page)).tokens, [
        shown[0] + ' ETH / Robinhood Chain', shown[1] + ' RON / Ronin', shown[2] + ' POL / Polygon', shown[3] + ' SAND / Polygon',
      ], who);
    }
    // The calls as a node reads them: JSON-RPC 2.0, the native balance or ERC-20 balanceOf.
    const calls = Object.fromEntries(Object.entries(chains).map(([n, node]) => [n, node.requests.map((r) => r.call)]));
    assert.deepEqual(calls.robinhood, [ME, B].map((a) => ({ jsonrpc: '2.0', id: 1, method: 'eth_getBalance', params: [a, 'latest'] })));
    assert.deepEqual(calls.polygon.filter((c) => c.method === 'eth_call').map((c) => c.params), [ME, B].map((a) => [
      { to: SAND, data: '0x70a08231' + '0'.repeat(24) + a.slice(2) }, 'latest',
    ]));
    assert.ok(chains.robinhood.requests.every((r) => r.method === 'POST' && r.contentType === 'application/json'));
    assert.equal(calls.polygon_backup.length, 0, 'the second endpoint is asked only when the first fails');
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('shows "-" for a chain that is down or answers badly, and moves on to the next endpoint', async () => {
    resetChains();
    chains.robinhood.setBalance(ME, 0n);
    chains.ronin.setBalance(ME, 0n);
    chains.polygon.setBalance(ME, 2n * 10n ** 18n);
    chains.polygon_backup.setBalance(ME, 3n * 10n ** 18n);
    chains.polygon_backup.setToken(SAND, ME, 4n * 10n ** 18n);
    // [what the chains do, balances shown, requests to the first and second Polygon endpoints]
    const cases = [
      [{ robinhood: 'down', ronin: 'rpc-error', polygon: 'non-hex' }, ['-', '-', '3', '4'], [2, 2]],
      [{ robinhood: 'empty', ronin: 'http-error', polygon: 'rpc-error', polygon_backup: 'non-hex' }, ['0', '-', '-', '-'], [2, 2]],
      [{ robinhood: 'http-error', polygon: 'down', polygon_backup: 'down' }, ['-', '0', '-', '-'], [0, 0]],
      [{ polygon: 'down' }, ['0', '0', '3', '4'], [0, 2]],
    ];
    const { context } = await newContext();
    const { page, problems } = await openLauncher(browser, server, { context, answers: signedIn() });
    await page.click('#nav-wallet');
    await balancesShown(page);
    for (const [modes, shown, polygonCalls] of cases) {
      resetChains();
      for (const [name, mode] of Object.entries(modes)) {
        if (mode === 'down') chains[name].down = true;
        else chains[name].mode = mode;
      }
      await page.evaluate((a) => { setWallet(null); setWallet(a, 'tok'); }, ME);
      await balancesShown(page);
      const tokens = (await walletView(page)).tokens.map((t) => t.split(' ')[0]);
      assert.deepEqual(tokens, shown, JSON.stringify(modes));
      assert.deepEqual([chains.polygon.requests.length, chains.polygon_backup.requests.length], polygonCalls, JSON.stringify(modes));
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('drops balances that arrive for a wallet that has signed out in the meantime', async () => {
    resetChains();
    chains.ronin.setBalance(ME, 5n * 10n ** 18n);
    chains.ronin.setBalance(OTHER, 7n * 10n ** 18n);
    chains.ronin.hold = true;
    upstream.roster = [
      { chain: 'robinhood', tokenId: 1, mintedAt: T0, name: 'First Wallet Op', rank: 1, owner: ME },
      { chain: 'ronin', tokenId: 1, mintedAt: T0, name: 'Second Wallet Op', rank: 1, owner: OTHER },
    ];
    const { context, counts } = await newContext();
    // The market's answer, too, arrives only after the second sign-in.
    let open;
    counts.gate = new Promise((resolve) => { open = resolve; });
    const { page, problems } = await openLauncher(browser, server, { context, answers: signedIn() });
    await page.click('#nav-wallet');
    for (let i = 0; i < 100 && chains.ronin.heldCount() < 1; i++) await new Promise((r) => setTimeout(r, 50));
    await page.click('#w-disconnect');
    assert.equal(await page.locator('#w-tokens .w-token').count(), 0, 'signing out clears the balances');
    await page.evaluate((a) => setWallet(a, 'tok'), OTHER);
    for (let i = 0; i < 100 && chains.ronin.heldCount() < 2; i++) await new Promise((r) => setTimeout(r, 50));
    chains.ronin.releaseAt(1); // the second wallet's answer first
    await page.waitForFunction(() => document.querySelector('#w-tokens [data-token="ron"] .w-val').textContent === '7');
    chains.ronin.releaseAt(0); // then the first wallet's, late
    for (let i = 0; i < 100 && chains.ronin.answered < 2; i++) await new Promise((r) => setTimeout(r, 50));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    assert.equal(await page.locator('#w-tokens [data-token="ron"] .w-val').textContent(), '7');
    assert.deepEqual((await walletView(page)).groups.map((g) => g.note || g.head), ['Loading…', 'Loading…']);
    counts.gate = null;
    open();
    await page.waitForSelector('#w-nfts .nft', { state: 'attached' });
    const view = await walletView(page);
    assert.deepEqual(view.groups.map((g) => [g.head, g.cards.map((c) => c.split(' | ')[1])]), [['Robinhood Chain0', []], ['Ronin1', ['Second Wallet Op']]]);
    assert.equal(counts.operators, 1, 'one load in flight serves the start and both sign-ins');
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('groups the wallet\'s operators by chain and shows its Sandbox assets, pictures or not', async () => {
    resetChains();
    upstream.roster = [
      { chain: 'robinhood', tokenId: 1, mintedAt: T0, name: 'Ace', rank: 4, grits: 1500, owner: ME.toUpperCase().replace('0X', '0x') },
      { chain: 'ronin', tokenId: 2, mintedAt: T0 + 1, name: 'Longer Name', rank: 7, prestige: 3, grits: 10, owner: ME, listing: { eth: 0.25, currency: 'RON', url: 'https://m.example/2' } },
      { chain: 'ronin', tokenId: 3, mintedAt: T0 + 2, name: 'A Very Long Operator Name', rank: 1, owner: ME },
      { chain: 'ronin', tokenId: 4, mintedAt: T0 + 3, owner: ME },
      { chain: 'robinhood', tokenId: 5, mintedAt: T0 + 4, name: 'Not Mine', rank: 1, owner: OTHER },
    ];
    const pics = await new Promise((resolve) => {
      const s = http.createServer((req, res) => res.writeHead(req.url === '/ok.png' ? 200 : 404, { 'Content-Type': 'image/png' }).end(req.url === '/ok.png' ? fs.readFileSync(path.join(STAGE, 'img/sand.png')) : ''));
      s.listen(0, '127.0.0.1', () => resolve(s));
    });
    upstream.owned.set(ME, [
      { url: 'https://sandbox.example/asset/1', image: 'https://pics.example/ok.png', name: 'Crate', tokenId: '11' },
      { url: 'https://sandbox.example/asset/2', tokenId: '12' },
      { url: 'https://sandbox.example/asset/3', image: 'https://pics.example/missing.png', name: 'Lost Picture', tokenId: 13 },
    ]);
    let propsBlocked = false;
    const { context } = await newContext({ intercept: (rest) => (propsBlocked && rest === '/props' ? 'abort' : null) });
    // Asset pictures come from an HTTPS host, answered here by a local picture server.
    await context.route('https://pics.example/**', (route) => route.fetch({ url: 'http://127.0.0.1:' + pics.address().port + new URL(route.request().url()).pathname }).then((res) => route.fulfill({ response: res }), () => route.abort()));
    const { page, problems } = await openLauncher(browser, server, { context, answers: signedIn() });
    await page.click('#nav-wallet');
    await page.waitForSelector('#w-nfts .nft-group[data-chain="polygon"]');
    await page.waitForFunction(() => document.querySelectorAll('#w-nfts .nft-pic').length === 1 && document.querySelector('#w-nfts .nft-pic').complete);
    const view = await walletView(page);
    assert.deepEqual(view.groups.map((g) => g.head), ['Robinhood Chain1', 'Ronin3', 'Polygon3']);
    assert.deepEqual(view.groups[0].cards, ['Ace | Ace | Operator #1 · Rank 4 | 1,500 GRITS']);
    assert.deepEqual(view.groups[1].cards, [
      '- | - | Operator #4 · Rank 0 | 0 GRITS',
      'A Very Long Operator Name | A Very Long Operator Name | Operator #3 · Rank 1 | 0 GRITS',
      'Longer Name | Longer Name | Operator #2 · P3 · Rank 7 | Listed for 0.25 RON',
    ]);
    assert.deepEqual(view.groups[2].cards, ['Crate | The Sandbox ASSET', 'S | ASSET #12 | The Sandbox ASSET', 'S | Lost Picture | The Sandbox ASSET']);
    // The face's type shrinks with the name: up to 5 characters 40 px … longer than 15, 14 px.
    const sizes = await page.$$eval('#w-nfts .nft-group[data-chain="ronin"] .nft-face', (f) => f.map((x) => x.style.fontSize));
    assert.deepEqual(sizes, ['40px', '14px', '22px']);
    const links = await page.$$eval('#w-nfts a.nft', (a) => a.map((x) => [x.href, x.target, x.rel]));
    assert.deepEqual(links.map((l) => l[0]), ['https://sandbox.example/asset/1', 'https://sandbox.example/asset/2', 'https://sandbox.example/asset/3']);
    assert.ok(links.every((l) => l[1] === '_blank' && l[2] === 'noopener'));
    await shot(page, 'wallet-1280');

    // Assets unreachable: no Polygon group, the operators still show.
    propsBlocked = true;
    await page.evaluate((a) => { setWallet(null); setWallet(a, 'tok'); }, ME);
    await page.waitForFunction(() => document.querySelectorAll('#w-nfts .nft').length === 4);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    assert.deepEqual((await walletView(page)).groups.map((g) => g.head), ['Robinhood Chain1', 'Ronin3']);
    assert.deepEqual(problems, []);
    await context.close();
    pics.close();
  });

  it('survives market and asset answers with missing or wrong-typed fields, markup and non-web links', async () => {
    resetChains();
    const roster = [
      null, 5, 'x', [], { tokenId: '7', name: 'string id' }, { chain: 5, tokenId: 1 }, { name: 'no id' },
      { chain: 'robinhood', tokenId: 3, name: '<img src=x onerror="window.__pwned=1">', rank: 'high', prestige: null, grits: '12', secondsPlayed: -5, owner: 42,
        mintedAt: 'yesterday', listing: { eth: 'cheap', url: 'javascript:window.__pwned=1' } },
      { tokenId: 4, name: { first: 'a' }, owner: ME, mintedAt: T0, listing: { eth: 1.5, currency: 7, usd: 'x', url: 'javascript:window.__pwned=1' } },
      { tokenId: 5, listing: [1, 2], mintedAt: T0 + 1 },
      { tokenId: 5, name: 'duplicate of 5' },
      { chain: 'ethereum', tokenId: 6, mintedAt: T0 + 2, listing: { eth: 0.00012345, url: 'https://market.example/6' } },
    ];
    const chainsAnswer = [{ chain: 'robinhood', explorer: 'javascript:window.__pwned=1', contract: '0xabc' }, 'junk', { chain: 'ronin', explorer: 'https://ronin.example/', contract: '<b>' }];
    const answers = {
      '/operators': { body: { roster, chains: chainsAnswer } },
      '/props': { body: { owned: [null, 'x', { url: 'javascript:window.__pwned=1', name: '<b>x</b>', tokenId: 9 }, { url: 'https://ok.example/a', image: 'http://insecure.example/pic.png', tokenId: { n: 1 } }] } },
    };
    const { context } = await newContext({ intercept: (rest) => answers[rest] || null });
    const { page, problems } = await openLauncher(browser, server, { context, answers: signedIn() });
    await page.click('#tab-characters');
    await page.waitForSelector('#ops .op');
    const list = await rows(page);
    assert.deepEqual(list.map((r) => [r.num, r.name, r.rank, r.grits, r.owner, r.price, r.buy, r.date]), [
      ['#4', '<img src=x onerror="window.__pwned=1">', 'Rank 0', '0 GRITS | 0m played', '', 'Not for sale', null, ''],
      ['#3', '-', 'Rank 0', '0 GRITS | 0m played', '', '0.0001 ETH | BUY', 'https://market.example/6', '5 Mar 2025'],
      ['#2', '-', 'Rank 0', '0 GRITS | 0m played', '', 'Not for sale', null, '5 Mar 2025'],
      ['#1', '-', 'Rank 0', '0 GRITS | 0m played', '0xab12…ab12', '1.5 ETH', null, '5 Mar 2025'],
    ]);
    // A bad explorer from the market falls back to the deployment's own.
    assert.equal(list[0].explorer, DEPLOYMENT.explorers.robinhood + '/');
    await page.click('#nav-wallet');
    await page.waitForSelector('#w-nfts .nft-group[data-chain="polygon"]');
    const view = await walletView(page);
    assert.deepEqual(view.groups.map((g) => g.cards), [
      ['- | - | Operator #1 · Rank 0 | Listed for 1.5 ETH'],
      [],
      ['S | <b>x</b> | The Sandbox ASSET', 'S | ASSET | The Sandbox ASSET'],
    ]);
    const unsafe = await page.evaluate(() => ({
      pwned: window.__pwned === 1,
      markup: document.querySelectorAll('#ops img:not(.op-chain), #w-nfts .nft b, #w-nfts .nft img').length,
      links: [...document.querySelectorAll('a[href]')].map((a) => a.href).filter((h) => !/^https?:/.test(h)),
    }));
    assert.deepEqual(unsafe, { pwned: false, markup: 0, links: [] });

    // Answers that are not what the page expects at all.
    // [answer of /operators, what the market list says]
    const whole = [
      [{ status: 200, body: '<html>maintenance</html>' }, 'Could not reach the GRAVEPIT market. Try again in a moment.'],
      [{ body: { roster: 'lots' } }, 'No operators minted yet.'],
      [{ body: [1, 2] }, 'No operators minted yet.'],
      [{ body: { roster: [null, { tokenId: 'x' }] } }, 'No operators minted yet.'],
    ];
    for (const [answer, said] of whole) {
      answers['/operators'] = answer;
      const fresh = await openLauncher(browser, server, { context });
      await fresh.page.click('#tab-characters');
      await fresh.page.waitForFunction(() => !document.getElementById('ops').textContent.startsWith('Loading'));
      assert.equal(await fresh.page.locator('#ops').textContent(), said, JSON.stringify(answer));
      assert.deepEqual(fresh.problems, []);
      await fresh.page.close();
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('shows the wallet view in the overlay and in web mode, and fits a 720 px window', async () => {
    resetChains();
    upstream.roster = [
      { chain: 'robinhood', tokenId: 1, mintedAt: T0, name: 'Ace', rank: 4, prestige: 1, grits: 1500, secondsPlayed: 9000, owner: ME, listing: { eth: 0.042, usd: 126, url: 'https://opensea.example/1' } },
      { chain: 'ronin', tokenId: 2, mintedAt: T0 + DAY, name: 'Bishop', rank: 12, grits: 820, secondsPlayed: 1500, owner: ME },
      { chain: 'ronin', tokenId: 3, mintedAt: T0 + 2 * DAY, name: 'Cinder Wolf', rank: 30, grits: 40210, secondsPlayed: 360000, owner: OTHER, listing: { eth: 12.5, currency: 'RON', usd: 31.2, url: 'https://market.example/3' } },
    ];
    upstream.owned.set(ME, [{ url: 'https://sandbox.example/asset/2', name: 'Gravepit Crate', tokenId: '12' }]);
    chains.robinhood.setBalance(ME, 1234567890123456789n);
    chains.ronin.setBalance(ME, 42n * 10n ** 18n);
    chains.polygon.setBalance(ME, 5n * 10n ** 16n);
    chains.polygon.setToken(SAND, ME, 2500n * 10n ** 18n);
    const expected = ['1.23 ETH / Robinhood Chain', '42 RON / Ronin', '0.05 POL / Polygon', '2,500 SAND / Polygon'];

    for (const mode of ['overlay', 'web', 'narrow']) {
      const viewport = mode === 'narrow' ? { width: 720, height: 900 } : { width: 1280, height: 800 };
      const { context } = await newContext({ viewport });
      let page;
      let problems;
      if (mode === 'web') {
        // Web mode: the page as the service serves it, with the session kept in local storage.
        await context.addInitScript(([t, a]) => localStorage.setItem('vomlar.session', JSON.stringify({ token: t, address: a, exp: Date.now() + 3600e3 })), [TOKEN, ME]);
        page = await context.newPage();
        problems = [];
        page.on('pageerror', (e) => problems.push(e.message));
        await page.goto(service.origin + '/app/');
        await scriptsReady(page);
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains('web')), true);
      } else {
        ({ page, problems } = await openLauncher(browser, server, { context, mode: mode === 'overlay' ? 'overlay' : 'desktop', answers: signedIn(), viewport }));
      }
      if (mode === 'overlay') await page.evaluate(() => window.__emit('vomlar://overlay-shown', 'gravepit'));
      await page.click('#nav-wallet');
      await balancesShown(page);
      await page.waitForSelector('#w-nfts .nft-group[data-chain="polygon"]');
      const view = await walletView(page);
      assert.deepEqual(view.tokens, expected, mode);
      assert.deepEqual(view.groups.map((g) => g.head), ['Robinhood Chain1', 'Ronin1', 'Polygon1'], mode);
      // Nothing sticks out sideways.
      const overflow = await page.evaluate(() => {
        const box = document.getElementById('view-wallet');
        return [...box.querySelectorAll('*')].filter((n) => n.getBoundingClientRect().right > box.getBoundingClientRect().right + 1).length;
      });
      assert.equal(overflow, 0, mode);
      await shot(page, 'wallet-' + mode);
      if (mode !== 'overlay') {
        await page.click('#nav-library');
        await page.click('#tab-characters');
        await page.waitForSelector('#ops .op');
        assert.equal(await order(page), '#3 #2 #1', mode);
        await shot(page, 'market-' + mode);
      }
      assert.deepEqual(problems, [], mode);
      await context.close();
    }
  });
});
