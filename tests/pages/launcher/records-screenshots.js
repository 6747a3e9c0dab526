'use strict';
// Review screenshots of the Highscores pane, the profile's playtime list and the Last.fm box in
// each of its states, against the real vomlar-service (not a test; run by hand):
//   VOMLAR_STAGE_WEB=<build>/stage/web VOMLAR_SERVICE=<build>/service/vomlar-service \
//     node tests/pages/launcher/records-screenshots.js <out-dir>
const path = require('node:path');
const fs = require('node:fs');
const { startPageServer, launchBrowser, COMPILED_API } = require('./harness');
const { GOOD_TOKEN, startLastfm, startRecordsService, signIn, openOnService, until } = require('./records');

const out = path.resolve(process.argv[2] || 'screenshots');

(async () => {
  fs.mkdirSync(out, { recursive: true });
  const server = await startPageServer();
  const browser = await launchBrowser();
  const lastfm = await startLastfm();
  const service = await startRecordsService({ lastfm });
  try {
    const players = [];
    for (let i = 0; i < 5; i++) players.push(await signIn(service, 'shot-' + i));
    const runs = [[48210, 131, 745, 22], [30400, 97, 512, 9], [15300, 42, 125, 7], [9050, 18, 88, 2], [1200, 3, 31, 0]];
    for (const [i, [score, kills, time, amt]] of runs.entries()) {
      await service.call('/scores', { token: players[i].token, body: { game: 'moonbase', score, kills, time, amt, place: 0 } });
      await service.call('/scores', { token: players[i].token, body: { game: 'smallfries', score: score / 10, kills: 0, time: 0, amt: 0, place: i % 3 } });
    }
    await service.call('/identity', { token: players[0].token, body: { use: 'custom', name: 'MoonRunner' } });

    for (const [w, h] of [[1280, 800], [720, 900]]) {
      const size = `${w}x${h}`;
      const main = await openOnService(browser, server, service, { player: players[2], viewport: { width: w, height: h }, answers: { connect_lastfm: { value: null } } });
      const { page } = main;
      await page.evaluate(() => document.fonts.ready);
      await page.evaluate(() => { setGame('moonbase'); tab('highscores'); });
      await until(() => page.evaluate(() => document.querySelectorAll('#hs-board tbody tr').length === 5), 'the board');
      await page.screenshot({ path: `${out}/highscores-moonbase-${size}.png`, fullPage: true });
      await page.evaluate(() => setGame('smallfries'));
      await until(() => page.evaluate(() => document.querySelectorAll('#hs-board tbody tr').length === 5), 'the board');
      await page.screenshot({ path: `${out}/highscores-smallfries-${size}.png`, fullPage: true });
      await page.evaluate(() => setGame('tanuki'));
      await until(() => page.evaluate(() => /No scores yet/.test(document.getElementById('hs-board').textContent)), 'the empty board');
      await page.screenshot({ path: `${out}/highscores-empty-${size}.png`, fullPage: true });

      // The playtime list with a spread of totals (the service only counts real minutes).
      const spread = { gravepit: 400000, mars: 5400, terra: 3590, mirelund: 90, squadron: 59, smallfries: 0, scrapyard: 3600 };
      const games = Object.fromEntries(Object.entries(spread).map(([k, s]) => [k, { mine: s, all: s * 7, players: 12 }]));
      await main.context.route(COMPILED_API + '/playtime', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ games }) }));
      await page.evaluate(() => { setGame('mars'); show('profile'); });
      // The profile's own script shows its signed-in part; here it may not be loaded yet.
      await page.evaluate(() => { document.getElementById('p-off').hidden = true; document.getElementById('p-on').hidden = false; });
      await until(() => page.evaluate(() => document.querySelector('#p-time small') && document.querySelector('#p-time small').textContent === '111 hours'), 'the list');
      await page.screenshot({ path: `${out}/profile-playtime-${size}.png`, fullPage: true });
      await page.evaluate(() => show('library'));
      await page.screenshot({ path: `${out}/library-bar-${size}.png` });

      await page.evaluate(() => show('settings'));
      await until(() => page.evaluate(() => !document.getElementById('s-lastfm-box').hidden), 'the box');
      await page.screenshot({ path: `${out}/lastfm-off-${size}.png`, fullPage: true });
      await page.click('#s-lastfm');
      await until(() => page.evaluate(() => document.getElementById('s-lastfm-status').textContent === 'Waiting for Last.fm…'), 'waiting');
      await page.screenshot({ path: `${out}/lastfm-waiting-${size}.png`, fullPage: true });
      await main.emit('vomlar://lastfm-token', 'badtoken');
      await until(() => page.evaluate(() => !document.getElementById('s-lastfm-note').hidden), 'the error');
      await page.screenshot({ path: `${out}/lastfm-error-${size}.png`, fullPage: true });
      await page.click('#s-lastfm');
      await until(() => page.evaluate(() => document.getElementById('s-lastfm-status').textContent === 'Waiting for Last.fm…'), 'waiting');
      await main.emit('vomlar://lastfm-token', GOOD_TOKEN);
      await until(() => page.evaluate(() => document.getElementById('s-lastfm-status').classList.contains('on')), 'connected');
      await page.screenshot({ path: `${out}/lastfm-on-${size}.png`, fullPage: true });
      await page.click('#s-lastfm');
      await until(() => page.evaluate(() => !document.getElementById('s-lastfm-status').classList.contains('on')), 'disconnected');
      await main.context.close();
    }
  } finally {
    await browser.close();
    await server.close();
    await service.stop();
    await lastfm.close();
  }
  console.log('screenshots in ' + out);
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
