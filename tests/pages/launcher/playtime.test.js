'use strict';
// Playtime: the duration wording, the counting loop on a fake clock against the real
// vomlar-service (a beat within 15 s of a game opening, then once a minute, once more after it
// closes, never for GRAVEPIT, never from the overlay or web mode), and the totals on the bar and
// the profile as the service holds them.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startPageServer, launchBrowser, openLauncher, COMPILED_API } = require('./harness');
const { SERVICE, startRecordsService, signIn, openOnService, advance, until } = require('./records');

let server;
let browser;
let service;
before(async () => {
  server = await startPageServer();
  browser = await launchBrowser();
  if (SERVICE) service = await startRecordsService();
});
after(async () => {
  await browser?.close();
  await server?.close();
  await service?.stop();
});

const beats = (gate) => gate.sent.filter((s) => s.method === 'POST' && s.path === '/playtime').map((s) => s.body.game);
const bar = (page) => page.evaluate(() => ({
  mineShown: !document.getElementById('stat-mine').hidden,
  mine: document.getElementById('pt-mine').textContent,
  all: document.getElementById('pt-all').textContent,
}));
const profileList = (page) => page.evaluate(() => [...document.querySelectorAll('#p-time .namechoice')].map((row) => [
  row.querySelector('.mark img').getAttribute('src'), row.querySelector('.nm b').textContent, row.querySelector('.nm small').textContent]));

let seeds = 0;
const player = () => signIn(service, 'playtime-' + ++seeds);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('duration wording', () => {
  it('reads seconds by the launcher\'s rule on the profile list and the bar', async () => {
    const table = [
      // [game, seconds, text]
      ['gravepit', null, '-'],
      ['mars', 0, 'None yet'],
      ['terra', 59, 'Under a minute'],
      ['mirelund', 60, '1 minute'],
      ['squadron', 90, '2 minutes'],
      ['smallfries', 3590, '60 minutes'],
      ['scrapyard', 3600, '1 hour'],
      ['lastrun', 5400, '1.5 hours'],
      ['moonbase', 359999, '100.0 hours'],
      ['cambria', 400000, '111 hours'],
      ['smashroyale', 4000000, '1,111 hours'],
      ['apostate', -5, 'None yet'],
    ];
    const games = Object.fromEntries(table.map(([k, s]) => [k, { mine: s, all: s === null ? 7200 : s, players: s === null ? 1 : 1234 }]));
    games.apostate.players = 0;
    const context = await browser.newContext();
    await context.route(COMPILED_API + '/playtime', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ games }) }));
    const { page } = await openLauncher(browser, server, { context, answers: { session: { value: { address: '0x' + 'ab'.repeat(20), token: 't.x' } } } });
    await until(async () => (await profileList(page))[0][2] !== 'Loading…', 'the loaded list');
    const list = await profileList(page);
    assert.deepEqual(list.map((r) => r[1]), ['GRAVEPIT', 'Mars Roadster Rush', 'Terra Rift', 'Mirelund', 'Squadron', 'Small Fries', 'Scrapyard Shutdown', 'Last Run', 'Apollo FTW Moonbase', 'Cambria', 'Super Smash Royale', 'Apostate Verity', 'Tanuki Sunset']);
    assert.deepEqual(list.map((r) => r[0]), ['gravepit', 'mars', 'terra', 'mirelund', 'squadron', 'smallfries', 'scrapyard', 'lastrun', 'moonbase', 'cambria', 'smashroyale', 'apostate', 'tanuki'].map((k) => k + '-logo.jpg'));
    for (const [k, s, text] of table) {
      const row = list.find((r) => r[0] === k + '-logo.jpg');
      assert.equal(row[2], text, `${s} seconds`);
    }
    assert.equal(list.find((r) => r[0] === 'tanuki-logo.jpg')[2], 'Loading…', 'a game the answer leaves out');

    await page.evaluate(() => setGame('gravepit'));
    assert.deepEqual(await bar(page), { mineShown: true, mine: '-', all: '2.0 hours · 1 player' });
    await page.evaluate(() => setGame('cambria'));
    assert.deepEqual(await bar(page), { mineShown: true, mine: '111 hours', all: '111 hours · 1,234 players' });
    await page.evaluate(() => setGame('tanuki'));
    assert.deepEqual(await bar(page), { mineShown: true, mine: '-', all: '-' });
    await page.evaluate(() => setGame('apostate'));
    assert.deepEqual(await bar(page), { mineShown: true, mine: 'None yet', all: 'None yet' });
    await context.close();
  });
});

describe('counting', { skip: !SERVICE && 'VOMLAR_SERVICE names no vomlar-service binary' }, () => {
  it('beats an open game within 15 s, then each minute, once more after it closes, and pauses while signed out', async () => {
    const me = await player();
    const main = await openOnService(browser, server, service, { player: me, answers: { games_open: { value: ['tanuki'] } } });
    await until(() => main.page.evaluate(() => wallet !== null), 'signed in');
    await advance(main, 15e3, 5e3);
    await until(() => beats(main.gate).length === 1, 'the first beat');
    await advance(main, 45e3, 5e3); // 60 s: the last beat is 45 s old
    assert.deepEqual(beats(main.gate), ['tanuki']);
    await advance(main, 15e3, 5e3); // 75 s
    await until(() => beats(main.gate).length === 2, 'the beat a minute on');

    // Signed out, nothing is counted; signed in again, the game still open beats at once.
    await main.page.evaluate(() => setWallet(null));
    await advance(main, 180e3, 15e3);
    assert.equal(beats(main.gate).length, 2);
    await main.page.evaluate(([a, t]) => setWallet(a, t), [me.address, me.token]);
    await advance(main, 15e3, 5e3);
    await until(() => beats(main.gate).length === 3, 'the beat after sign-in');

    await main.answer('games_open', { value: [] });
    await advance(main, 15e3, 5e3);
    await until(() => beats(main.gate).length === 4, 'the closing beat');
    await advance(main, 180e3, 15e3);
    assert.deepEqual(beats(main.gate), ['tanuki', 'tanuki', 'tanuki', 'tanuki']);
    assert.ok(main.gate.sent.filter((s) => s.method === 'POST' && s.path === '/playtime').every((s) => s.auth === 'Bearer ' + me.token && s.outcome === 200));
    assert.deepEqual(main.problems, []);
    await main.context.close();
  });

  it('never beats for GRAVEPIT, unknown games, from the overlay, or while games_open fails', async () => {
    const me = await player();
    const cases = [
      ['GRAVEPIT alone', 'desktop', { games_open: { value: ['gravepit'] } }],
      ['a key the page does not know', 'desktop', { games_open: { value: ['pong', '__proto__'] } }],
      ['games_open failing', 'desktop', { games_open: { reject: 'no shell' } }],
      ['the overlay window', 'overlay', { games_open: { value: ['tanuki'] } }],
    ];
    for (const [what, mode, answers] of cases) {
      const page = await openOnService(browser, server, service, { mode, player: me, answers });
      if (mode === 'overlay') await page.emit('vomlar://overlay-shown', 'tanuki');
      await until(() => page.page.evaluate(() => wallet !== null), 'signed in');
      await advance(page, 150e3, 15e3);
      assert.deepEqual(beats(page.gate), [], what);
      await page.context.close();
    }
  });

  it('two games open together each get their beats; GRAVEPIT beside them gets none', async () => {
    const me = await player();
    const main = await openOnService(browser, server, service, { player: me, answers: { games_open: { value: ['gravepit', 'mars', 'tanuki'] } } });
    await until(() => main.page.evaluate(() => wallet !== null), 'signed in');
    await advance(main, 15e3, 5e3);
    await until(() => beats(main.gate).length === 2, 'a beat for each');
    assert.deepEqual(beats(main.gate).sort(), ['mars', 'tanuki']);
    await main.context.close();
  });

  it('shows the totals the service holds for the player and for everyone', async () => {
    const me = await player();
    const other = await player();
    // Two beats 1.2 s apart credit a second of play.
    for (const p of [me, other]) {
      await service.call('/playtime', { token: p.token, body: { game: 'terra' } });
    }
    await sleep(1200);
    for (const p of [me, other]) {
      await service.call('/playtime', { token: p.token, body: { game: 'terra' } });
    }
    const held = (await service.call('/playtime', { token: me.token })).json.games;
    assert.ok(held.terra.mine >= 1 && held.terra.mine < 60 && held.terra.players >= 2, JSON.stringify(held.terra));

    const main = await openOnService(browser, server, service, { player: me });
    await until(() => main.page.evaluate(() => wallet !== null), 'signed in');
    await main.page.evaluate(() => setGame('terra'));
    await until(async () => (await bar(main.page)).mine !== '-', 'the bar');
    assert.deepEqual(await bar(main.page), { mineShown: true, mine: 'Under a minute', all: 'Under a minute · ' + held.terra.players + ' players' });
    await main.page.evaluate(() => show('profile'));
    const list = await profileList(main.page);
    assert.equal(list.find((r) => r[1] === 'Terra Rift')[2], 'Under a minute');
    assert.equal(list.find((r) => r[1] === 'Mars Roadster Rush')[2], 'None yet');

    // Signed out the bar hides the player's own time and the service sends no own times.
    await main.page.evaluate(() => setWallet(null));
    await until(async () => (await profileList(main.page))[2][2] === '-', 'the signed-out answer');
    assert.deepEqual(await bar(main.page), { mineShown: false, mine: '-', all: 'Under a minute · ' + held.terra.players + ' players' });
    assert.ok(main.gate.sent.filter((s) => s.path === '/playtime' && s.method === 'GET').slice(-1)[0].auth === null);
    await main.context.close();
  });

  it('counts nothing in web mode', async () => {
    const context = await browser.newContext();
    await context.clock.install();
    const posts = [];
    await context.route('**/api/**', (route) => {
      if (route.request().method() === 'POST') posts.push(route.request().url());
      return route.fulfill({ contentType: 'application/json', body: '{}' });
    });
    const { page } = await openLauncher(browser, server, { context, mode: 'web' });
    await page.evaluate(() => setWallet('0x' + 'cd'.repeat(20), 'a.b'));
    await advance(page, 150e3, 15e3);
    assert.deepEqual(posts.filter((u) => u.endsWith('/playtime')), []);
    await context.close();
  });
});
