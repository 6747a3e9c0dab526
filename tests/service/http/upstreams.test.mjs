import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { call, deadUrl, makeWallet, signIn, startFake, startService, waitFor } from './harness.mjs';

const owner = makeWallet('market-owner').address;

const ROSTER = [
  { chain: 'robinhood', tokenId: 1, mintedAt: 1700000000000, name: 'Alpha', rank: 12, prestige: 1, grits: 5000, secondsPlayed: 7200, owner,
    listing: { eth: 0.05, currency: 'ETH', usd: 150, url: 'https://opensea.example/1' } },
  { chain: 'ronin', tokenId: 2, name: 'Bravo', rank: 3, prestige: 0, grits: 10, secondsPlayed: 60, owner: '0x' + 'b'.repeat(40),
    listing: { eth: 1, url: 'javascript:alert(1)' }, extra: 'dropped' },
];

describe('market, owned assets and feed from upstreams', () => {
  let market, ronin, props, feedA, feedB, service;
  let marketUp = true;

  before(async () => {
    market = await startFake(() => (marketUp ? { roster: ROSTER.slice(0, 1) } : { status: 503, body: 'down' }));
    ronin = await startFake(() => (marketUp ? [ROSTER[1]] : undefined));
    props = await startFake(({ path }) => path === `/owned/${owner}` ? {
      owned: [
        { url: 'https://sandbox.example/asset/9', image: 'https://img.example/9.png', name: 'Crate', tokenId: '9' },
        { url: 'data:text/html,<script>1</script>', tokenId: 10 },
      ],
    } : { owned: [] });
    feedA = await startFake(() => ({
      posts: [
        { url: 'https://warpcast.example/p/1', author: { name: 'Ann', handle: 'ann', avatar: 'https://img.example/a.png' }, network: 'farcaster', app: 'Warpcast', at: 1000, text: 'older' },
        { url: 'https://hey.example/p/2', author: { name: 'Ben' }, network: 'lens', app: 'Hey', at: 3000, text: 'newest', image: 'javascript:x' },
      ],
    }));
    feedB = await startFake(() => ({ posts: [{ url: 'https://zora.example/p/3', author: {}, network: 'zora', at: 2000, text: 'middle' }] }));
    service = await startService({
      config: {
        cache_seconds: 1,
        upstreams: {
          operators: [market.url + '/roster', ronin.url + '/roster'],
          chains: [{ chain: 'robinhood', explorer: 'https://explorer.example', contract: '0xc0ffee' }],
          props: props.url + '/owned/{owner}',
          social: [feedA.url + '/feed', await deadUrl(), feedB.url + '/feed'],
        },
      },
    });
  });
  after(async () => {
    await service.cleanup();
    for (const f of [market, ronin, props, feedA, feedB]) await f.close();
  });

  test('/operators merges the sources and keeps only known, safe fields', async () => {
    const r = await call(service, '/operators');
    assert.equal(r.status, 200);
    assert.deepEqual(r.json.chains, [{ chain: 'robinhood', explorer: 'https://explorer.example', contract: '0xc0ffee' }]);
    assert.deepEqual(r.json.roster[0], ROSTER[0]);
    assert.equal(r.json.roster[1].name, 'Bravo');
    assert.equal(r.json.roster[1].extra, undefined);
    assert.equal(r.json.roster[1].listing.url, undefined, 'a javascript: link never reaches the page');
  });

  test('/props answers the owner\'s assets with web links only', async () => {
    const r = await call(service, '/props?owner=' + owner.toUpperCase().replace('0X', '0x'));
    assert.equal(r.status, 200);
    assert.deepEqual(r.json.owned, [{ url: 'https://sandbox.example/asset/9', image: 'https://img.example/9.png', name: 'Crate', tokenId: '9' }]);
    for (const q of ['', '?owner=', '?owner=0x123', "?owner=' OR 1=1 --"]) {
      const bad = await call(service, '/props' + q);
      assert.equal(bad.status, 400, q);
      assert.equal(typeof bad.json.error, 'string');
    }
  });

  test('/social merges the live sources newest first, skipping the one that is down', async () => {
    const r = await call(service, '/social');
    assert.equal(r.status, 200);
    assert.deepEqual(r.json.posts.map((p) => p.text), ['newest', 'middle', 'older']);
    assert.equal(r.json.posts[0].image, undefined);
    assert.deepEqual(r.json.posts[2].author, { name: 'Ann', handle: 'ann', avatar: 'https://img.example/a.png' });
  });

  test('an upstream that goes down is replaced by its last good answer', async () => {
    const before = (await call(service, '/operators')).json;
    const asked = market.requests.length;
    marketUp = false;
    // Once the cache is stale the service asks again, gets nothing usable, and keeps the old roster.
    await waitFor(() => market.requests.length > asked || call(service, '/operators').then(() => false), 'a new upstream request', 20000);
    const r = await call(service, '/operators');
    assert.equal(r.status, 200);
    assert.deepEqual(r.json, before);
  });
});

describe('an upstream that never answered', () => {
  let service;
  before(async () => {
    const down = await deadUrl();
    service = await startService({ config: { upstreams: { operators: [down], social: [down], props: down + '/{owner}' } } });
  });
  after(() => service.cleanup());

  test('each route says so with a 502 and an error', async () => {
    for (const route of ['/operators', '/social', '/props?owner=' + owner]) {
      const r = await call(service, route);
      assert.equal(r.status, 502, route);
      assert.equal(typeof r.json.error, 'string');
    }
  });
});

describe('names from resolvers', () => {
  let service, resolver, session;
  before(async () => {
    const wallet = makeWallet('names');
    resolver = await startFake(({ path }) => {
      if (path === '/eth/' + wallet.address) return { name: 'hero.eth' };
      if (path === '/ron/' + wallet.address) return { name: 'not-a-ron-name.eth' };
      if (path === '/ud/' + wallet.address) return { name: 'hero.crypto' };
      return { name: null };
    });
    const market = await startFake(() => ({ roster: [{ tokenId: 1, name: 'Op One', owner: wallet.address }, { tokenId: 2, name: 'Op Two', owner: wallet.address }] }));
    service = await startService({
      config: {
        upstreams: {
          operators: [market.url],
          names: { eth: resolver.url + '/eth/{address}', ron: resolver.url + '/ron/{address}', ud: resolver.url + '/ud/{address}' },
        },
      },
    });
    session = await signIn(service, wallet);
    service.market = market;
  });
  after(async () => { await service.cleanup(); await resolver.close(); await service.market.close(); });

  test('options per kind, and only a held name can be chosen', async () => {
    const get = await call(service, '/identity', { token: session.token });
    assert.deepEqual(get.json, {
      chosen: null,
      options: { gravepit: ['Op One', 'Op Two'], eth: 'hero.eth', ron: '', ud: 'hero.crypto', address: session.address },
    });
    const choices = [
      [{ use: 'gravepit', name: 'Op Two' }, 200],
      [{ use: 'eth', name: 'hero.eth' }, 200],
      [{ use: 'ud', name: 'hero.crypto' }, 200],
      [{ use: 'eth', name: 'vitalik.eth' }, 403],
      [{ use: 'ron', name: 'not-a-ron-name.eth' }, 403],
      [{ use: 'gravepit', name: 'Someone Else' }, 403],
      [{ use: 'address', name: '0x' + '9'.repeat(40) }, 403],
      [{ use: 'twitter', name: '@hero' }, 400],
      [{ use: 'eth', name: 42 }, 400],
    ];
    for (const [body, status] of choices) {
      const r = await call(service, '/identity', { token: session.token, body });
      assert.equal(r.status, status, JSON.stringify(body));
      if (status === 200) assert.deepEqual(r.json.chosen, { kind: body.use, name: body.name });
      else assert.equal(typeof r.json.error, 'string');
    }
    assert.deepEqual((await call(service, '/identity', { token: session.token })).json.chosen, { kind: 'ud', name: 'hero.crypto' });
  });
});
