'use strict';
// Review screenshots of the Friends, Profile and Social views against the real vomlar-service
// (not a test; run by hand):
//   VOMLAR_STAGE_WEB=<build>/stage/web VOMLAR_SERVICE=<build>/service/vomlar-service \
//     node tests/pages/launcher/friends-screenshots.js <out-dir>
// Friends with friends online and offline, requests and an open chat, at 1280x800 and in the
// overlay; Profile with the name picker open; Social.
const path = require('node:path');
const fs = require('node:fs');
const { startPageServer, launchBrowser } = require('./harness');
const { makeWallet, startUpstreams, startService, api, signInDirect, befriend, openAs } = require('./friends-world');

const out = path.resolve(process.argv[2] || 'screenshots');

function gameBackdrop() {
  document.addEventListener('DOMContentLoaded', () => {
    document.documentElement.style.background =
      'repeating-linear-gradient(45deg, #1d2a1f 0 40px, #243528 40px 80px), radial-gradient(circle at 30% 40%, #4a6b3a, #0b120c)';
    document.documentElement.style.backgroundBlendMode = 'overlay';
  });
}

(async () => {
  fs.mkdirSync(out, { recursive: true });
  const upstreams = await startUpstreams();
  const service = await startService(upstreams);
  const server = await startPageServer();
  const browser = await launchBrowser();
  try {
    const names = { alpha: 'Ashgrave', bravo: 'Bonesaw', charlie: 'Cinder', delta: 'Dusk Rider', echo: 'Embertooth', fox: 'Foxglove', golf: 'Gallowmere' };
    const p = {};
    for (const key of Object.keys(names)) p[key] = makeWallet('shots-' + key);
    upstreams.state.roster = Object.entries(names).map(([key, name], i) => ({ chain: 'robinhood', tokenId: i + 1, name, owner: p[key].address }));
    upstreams.state.roster.push({ chain: 'ronin', tokenId: 50, name: 'Ash Second', owner: p.alpha.address });
    upstreams.state.names = { eth: { [p.alpha.address]: 'ashgrave.eth' }, ud: {} };
    const art = service.origin + '/app/';
    const now = Date.now();
    upstreams.state.posts = [
      { url: 'https://hey.example/p/1', author: { name: 'lena', handle: 'lena.lens', avatar: art + 'mirelund-logo.jpg' }, network: 'lens', app: 'Orb', at: now - 40e3, text: 'Mirelund servers are packed tonight. Anyone up for a castle build?', image: art + 'mirelund-banner.jpg' },
      { url: 'https://warpcast.example/p/2', author: { name: 'Farley', handle: 'farley' }, network: 'farcaster', app: 'Warpcast', at: now - 25 * 60e3, text: 'GRAVEPIT Domination on Harbor is the best map, fight me.\nSecond line here.' },
      { url: 'https://zora.example/p/3', author: { handle: 'zed', avatar: art + 'tanuki-logo.jpg' }, network: 'zora', at: now - 5 * 3600e3, text: 'Minted a new Tanuki board skin.' },
      { url: 'https://mirror.example/p/4', author: { name: 'Mira' }, network: 'mirror', at: now - 40 * 86400e3, text: 'Long read: how browser games got good again.' },
    ];
    for (const key of Object.keys(names)) p[key].token = await signInDirect(service, p[key]);
    for (const key of ['bravo', 'charlie', 'delta', 'echo']) await befriend(service, p.alpha, p[key]);
    await api(service, '/friends', { token: p.fox.token, body: { action: 'request', target: p.alpha.address } });
    await api(service, '/friends', { token: p.alpha.token, body: { action: 'request', target: p.golf.address } });
    await api(service, '/friends', { token: p.bravo.token, body: { action: 'presence', app: 'vomlar', game: 'mirelund', room: 'castle-42' } });
    await api(service, '/friends', { token: p.charlie.token, body: { action: 'presence', app: 'gravepit', state: 'match', mode: 'dom', map: 'Harbor', joinable: true, code: 'HRB123' } });
    await api(service, '/dm', { token: p.bravo.token, body: { to: p.alpha.address, text: 'gg! come join my world, the castle is half built' } });
    await api(service, '/dm', { token: p.alpha.token, body: { to: p.bravo.address, text: 'on my way' } });
    await api(service, '/dm', { token: p.bravo.token, body: { to: p.alpha.address, text: 'bring <b>torches</b>' } });

    const desk = await openAs(browser, server, service, p.alpha);
    await desk.page.evaluate(() => document.fonts.ready);
    await desk.page.click('#nav-friends');
    await desk.page.waitForSelector('#f-online .fr-row');
    await desk.page.waitForTimeout(400);
    await desk.page.screenshot({ path: `${out}/friends-1280x800.png` });
    await desk.page.click('.fr:has-text("Bonesaw")');
    await desk.page.waitForSelector('#chat-log .bubble');
    await desk.page.waitForTimeout(300);
    await desk.page.screenshot({ path: `${out}/friends-chat-1280x800.png` });
    await desk.page.click('.fr:has-text("Dusk Rider")');
    await desk.page.waitForTimeout(400);
    await desk.page.screenshot({ path: `${out}/friends-offline-1280x800.png` });
    await desk.page.click('#nav-profile');
    await desk.page.waitForSelector('#p-names .namepick');
    await desk.page.click('#p-names .namepick');
    await desk.page.waitForTimeout(200);
    await desk.page.screenshot({ path: `${out}/profile-picker-1280x800.png` });
    await desk.page.click('#nav-social');
    await desk.page.waitForSelector('#social-feed .post');
    await desk.page.waitForTimeout(600);
    await desk.page.screenshot({ path: `${out}/social-1280x800.png` });
    await desk.context.close();

    const ov = await openAs(browser, server, service, p.alpha, { mode: 'overlay', init: { fn: gameBackdrop }, answers: { games_open: { value: ['mirelund'] } } });
    await ov.page.evaluate(() => document.fonts.ready);
    await ov.emit('vomlar://overlay-shown', 'mirelund');
    await ov.page.waitForSelector('#f-online .fr-row');
    await ov.page.waitForTimeout(400);
    await ov.page.screenshot({ path: `${out}/overlay-friends-1280x800.png` });
    await ov.page.click('.fr:has-text("Bonesaw")');
    await ov.page.waitForSelector('#chat-log .bubble');
    await ov.page.waitForTimeout(300);
    await ov.page.screenshot({ path: `${out}/overlay-chat-1280x800.png` });
    await ov.page.click('#nav-profile');
    await ov.page.waitForSelector('#p-names .namepick');
    await ov.page.click('#p-names .namepick');
    await ov.page.screenshot({ path: `${out}/overlay-profile-1280x800.png` });
    await ov.page.click('#nav-social');
    await ov.page.waitForSelector('#social-feed .post');
    await ov.page.waitForTimeout(600);
    await ov.page.screenshot({ path: `${out}/overlay-social-1280x800.png` });
    await ov.context.close();
  } finally {
    await browser.close();
    await server.close();
    await service.stop();
    await upstreams.close();
  }
  console.log('screenshots in ' + out);
})();
