'use strict';
// The Social view against the real vomlar-service, whose feed source is a local stand-in: post
// cards, relative times and dates on a fake clock, network badges, the five-minute reuse and
// refresh, and the failure texts.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, waitUntil, scriptsReady } = require('./harness');
const { SERVICE, startUpstreams, startService } = require('./friends-world');

const NOW = Date.UTC(2026, 5, 15, 12, 0, 0);
const MIN = 60e3;
const DAY = 86400e3;

const cards = (page) => page.evaluate(() => [...document.querySelectorAll('#social-feed .post')].map((c) => {
  const badge = c.querySelector('.post-net');
  const avatar = c.querySelector('.post-avatar');
  return {
    tag: c.tagName,
    href: c.getAttribute('href'),
    target: c.getAttribute('target'),
    rel: c.getAttribute('rel'),
    name: c.querySelector('.post-name').textContent,
    meta: c.querySelector('.post-meta').textContent,
    badge: badge ? badge.textContent : null,
    colour: badge ? badge.style.backgroundColor : null,
    avatar: avatar.tagName === 'IMG' ? 'picture' : avatar.textContent,
    text: c.querySelector('.post-text') ? c.querySelector('.post-text').textContent : null,
    image: !!c.querySelector('.post-image'),
  };
}));

describe('social feed on vomlar-service', { skip: !SERVICE && 'VOMLAR_SERVICE names no vomlar-service binary' }, () => {
  let upstreams;
  let service;
  let browser;
  let art; // a picture the service's origin serves, for avatars and images that load

  before(async () => {
    upstreams = await startUpstreams();
    service = await startService(upstreams);
    browser = await launchBrowser();
    art = service.origin + '/app/gravepit-logo.jpg';
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
    await upstreams?.close();
  });

  async function openSocial({ clock = NOW, overlay = false } = {}) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-GB' });
    await context.clock.install({ time: clock });
    if (overlay) await context.addInitScript(() => { window.__VOMLAR_OVERLAY__ = true; });
    const page = await context.newPage();
    const errors = [];
    const feedCalls = [];
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('request', (r) => {
      if (r.url().endsWith('/api/social')) feedCalls.push(r.url());
    });
    await page.goto(service.origin + '/app/');
    await scriptsReady(page);
    return { page, context, errors, feedCalls };
  }

  it('draws one card per post: author, handle, app, relative time, badge, text and picture', async () => {
    upstreams.state.feedStatus = 200;
    upstreams.state.feedBody = null;
    upstreams.state.posts = [
      { url: 'https://hey.example/p/1', author: { name: 'lena', handle: 'lena.lens', avatar: art }, network: 'lens', app: 'Orb', at: NOW - 30e3, text: 'gm <b>frens</b>\nsecond line', image: art },
      { url: 'https://warpcast.example/p/2', author: { name: 'Farley', handle: 'farley' }, network: 'farcaster', app: 'Warpcast', at: NOW - 90e3, text: 'ninety seconds' },
      { url: 'https://zora.example/p/3', author: { handle: 'zed' }, network: 'zora', at: NOW - 5 * 60 * MIN, text: 'five hours', image: service.origin + '/app/missing.jpg' },
      { url: 'https://mirror.example/p/4', author: { name: 'Mira', avatar: service.origin + '/app/missing.png' }, network: 'mirror', at: NOW - 3 * DAY, text: 'three days' },
      { url: 'https://warpcast.example/p/5', author: {}, network: 'farcaster', at: NOW - 40 * DAY, text: 'forty days' },
    ];
    const s = await openSocial();
    try {
      await s.page.click('#nav-social');
      await waitUntil(async () => (await cards(s.page)).length === 5, 'five cards');
      // Broken pictures are handled once their loads fail.
      await waitUntil(async () => (await cards(s.page))[3].avatar === 'M', 'the broken avatar replaced by a letter');
      await waitUntil(async () => !(await cards(s.page))[2].image, 'the broken picture removed');
      const shown = await cards(s.page);
      const date40 = await s.page.evaluate((at) => new Date(at).toLocaleDateString(undefined, { month: 'short', day: 'numeric' }), NOW - 40 * DAY);
      assert.deepEqual(shown.map((c) => [c.name, c.meta, c.badge, c.avatar]), [
        ['lena', '@lena.lens · via Orb · now', 'Lens', 'picture'],
        ['Farley', '@farley · in Warpcast · 1m', 'Farcaster', 'F'],
        ['zed', '@zed · 5h', 'Zora', 'Z'],
        ['Mira', '3d', 'mirror', 'M'],
        ['Unknown', date40, 'Farcaster', '?'],
      ]);
      assert.equal(date40, '6 May', 'the date in the platform\'s locale (en-GB here)');
      assert.deepEqual(shown.map((c) => c.colour), ['rgb(125, 216, 125)', 'rgb(165, 139, 255)', 'rgb(230, 238, 240)', '', 'rgb(165, 139, 255)']);
      assert.deepEqual([shown[0].tag, shown[0].href, shown[0].target, shown[0].rel], ['A', 'https://hey.example/p/1', '_blank', 'noopener']);
      assert.equal(shown[0].text, 'gm <b>frens</b>\nsecond line');
      assert.equal(shown[0].image, true);
      assert.equal(await s.page.locator('#social-feed b').count(), 0);
      const look = await s.page.evaluate(() => {
        const text = getComputedStyle(document.querySelector('.post-text'));
        const pic = document.querySelector('.post-image');
        const avatar = document.querySelector('.post-avatar');
        return { clamp: text.webkitLineClamp, space: text.whiteSpace, maxHeight: getComputedStyle(pic).maxHeight, lazy: pic.loading,
          referrer: pic.referrerPolicy, avatar: [avatar.loading, avatar.referrerPolicy, getComputedStyle(avatar).width] };
      });
      assert.deepEqual(look, { clamp: '8', space: 'pre-wrap', maxHeight: '360px', lazy: 'lazy', referrer: 'no-referrer', avatar: ['lazy', 'no-referrer', '36px'] });
      assert.deepEqual(s.errors, []);
    } finally {
      await s.context.close();
    }
  });

  it('reuses a feed younger than 5 minutes, refreshes every 5 minutes on screen and stops when left', async () => {
    upstreams.state.posts = [{ url: 'https://zora.example/p/9', author: { name: 'Zoe' }, network: 'zora', at: NOW - 10e3, text: 'hello' }];
    const s = await openSocial();
    try {
      assert.equal(s.feedCalls.length, 0, 'nothing is fetched before the view opens');
      await s.page.click('#nav-social');
      await waitUntil(async () => (await cards(s.page)).length === 1, 'the card');
      assert.equal(s.feedCalls.length, 1);
      await s.page.click('#nav-library');
      await s.page.clock.runFor(2 * MIN);
      await s.page.click('#nav-social');
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(s.feedCalls.length, 1, 'the same feed within 5 minutes, without a request');

      upstreams.state.posts.push({ url: 'https://zora.example/p/10', author: { name: 'Zack' }, network: 'zora', at: NOW + MIN, text: 'newer' });
      await s.page.clock.runFor(5 * MIN);
      await waitUntil(() => s.feedCalls.length === 2, 'the five-minute refresh');
      await waitUntil(async () => (await cards(s.page)).length === 2, 'the new post');
      assert.equal((await cards(s.page))[0].name, 'Zack');

      await s.page.click('#nav-profile');
      await s.page.clock.runFor(16 * MIN);
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(s.feedCalls.length, 2, 'no refresh once the view was left');
      assert.deepEqual(s.errors, []);
    } finally {
      await s.context.close();
    }
  });

  it('says so when the feed never loaded, keeps the last feed on a failed refresh, and has a Refresh button', async () => {
    // A service of its own whose feed source has never answered: nothing cached to fall back on.
    const down = await startUpstreams();
    down.state.feedStatus = 500;
    down.state.feedBody = { error: 'upstream down' };
    const fresh = await startService(down);
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    try {
      await page.goto(fresh.origin + '/app/');
      await scriptsReady(page);
      await page.click('#nav-social');
      const failed = 'Could not load the feed. Check your connection and press Refresh.';
      await waitUntil(async () => (await page.textContent('#social-feed')) === failed, 'the failure text');

      // The service waits a few seconds before it asks a failed source again.
      down.state.feedStatus = 200;
      down.state.feedBody = { posts: [] };
      const empty = 'No posts right now. Try again in a few minutes.';
      await waitUntil(async () => {
        await page.click('#social-refresh');
        await new Promise((r) => setTimeout(r, 500));
        return (await page.textContent('#social-feed')) === empty;
      }, 'the empty text', 20000);

      down.state.feedBody = { posts: [{ url: 'https://ok.example/1', author: { name: 'Fine' }, network: 'lens', at: NOW, text: 'y' }] };
      await page.click('#social-refresh');
      await waitUntil(async () => (await cards(page)).length === 1, 'the card after Refresh');
      const shown = await cards(page);

      // A refresh that fails (the service unreachable) leaves the feed on screen.
      await page.route('**/api/social', (route) => route.abort('connectionfailed'));
      await page.click('#social-refresh');
      await waitUntil(async () => !(await page.isDisabled('#social-refresh')), 'the failed refresh to end');
      assert.deepEqual(await cards(page), shown);
      await page.unroute('**/api/social');

      // Answers without a list of posts, or not JSON at all, count as no posts; links only for web addresses.
      for (const body of ['{"posts":"many"}', 'not json', JSON.stringify({ posts: [null, 3, { url: 'javascript:alert(1)', author: { name: 'Evil' }, text: 'x' }] })]) {
        await page.route('**/api/social', (route) => route.fulfill({ status: 200, contentType: 'application/json', body }));
        await page.click('#social-refresh');
        await waitUntil(async () => !(await page.isDisabled('#social-refresh')), 'the refresh to end');
        await page.unroute('**/api/social');
        if (body.includes('Evil')) {
          const evil = await cards(page);
          assert.deepEqual(evil.map((c) => [c.tag, c.href, c.name]), [['DIV', null, 'Evil']]);
        } else {
          assert.equal(await page.textContent('#social-feed'), empty, body);
        }
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await fresh.stop();
      await down.close();
    }
  });

  it('keeps pictures to 200 px in the overlay', async () => {
    upstreams.state.posts = [{ url: 'https://hey.example/p/7', author: { name: 'lena' }, network: 'lens', at: NOW, text: 'pic', image: art }];
    const s = await openSocial({ overlay: true });
    try {
      await s.page.click('#nav-social');
      await waitUntil(async () => (await cards(s.page)).length === 1, 'the card');
      assert.equal(await s.page.evaluate(() => getComputedStyle(document.querySelector('.post-image')).maxHeight), '200px');
      assert.deepEqual(s.errors, []);
    } finally {
      await s.context.close();
    }
  });
});
