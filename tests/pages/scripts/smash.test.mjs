// Super Smash Royale: the room script's lobby rules, and the player-name script's host check.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSite, htmlPage } from './lib/site.mjs';
import { launchBrowser, openGame, waitFor } from './lib/browser.mjs';
import { compose, all, top, bridge, fill, gameScript } from './lib/templates.mjs';

let site;
let browser;
const T0 = Date.UTC(2026, 0, 1);
const NAME_KEY = 'smash-royale.username.v1';

const LOBBY =
  '<div id="private-lobby" data-state="lobby"><div class="pl-invite"><input value="https://smash.test/?join=abc-123_XYZ"></div>' +
  '<span class="pl-count">3 / 8</span></div>';
const lobbyPage = () => htmlPage({ body: `${LOBBY}<iframe src="${site.url('smash.test', '/frame.html')}"></iframe>` });

before(async () => {
  site = await startSite();
  browser = await launchBrowser();
  site.page('smash.test', '/index.html', lobbyPage);
  site.page('smash.test', '/frame.html', htmlPage({ body: LOBBY }));
  site.page('other.test', '/index.html', () => htmlPage({ body: `<iframe src="${site.url('smash.test', '/frame.html')}"></iframe>` }));
});
after(async () => {
  await browser?.close();
  await site?.close();
});

test('the open private lobby is reported, and an empty code when it is full, hidden, in play or badly formed', async () => {
  const game = await openGame(browser, site.url('smash.test', '/index.html'), { scripts: compose('smashroyale', { host: 'smash.test' }), clock: T0 });
  const set = (what) => game.page.evaluate(what);
  const lobby = "document.getElementById('private-lobby')";
  const invite = (v) => `document.querySelector('.pl-invite input').value = ${JSON.stringify(v)}`;
  const count = (v) => `document.querySelector('.pl-count').textContent = ${JSON.stringify(v)}`;
  const steps = [
    ['0', 'abc-123_XYZ'],
    [count('8 / 8'), ''],
    [count(' 8/9 '), 'abc-123_XYZ'],
    [count('9 /8'), ''],
    [count('full house'), 'abc-123_XYZ'],
    [invite('https://smash.test/play?join=abc'), ''],
    [invite('https://smash.test/play?join=a1_-'), 'a1_-'],
    [invite(`https://smash.test/?join=${'x'.repeat(97)}`), ''],
    [invite(`https://smash.test/?join=${'x'.repeat(96)}`), 'x'.repeat(96)],
    [invite('/?join=abcd1'), ''],
    [invite('https://smash.test/?join=ab%20cd'), null],
    [invite('https://smash.test/?join=SM4SH'), 'SM4SH'],
    [`${lobby}.dataset.state = 'game'`, ''],
    [`${lobby}.dataset.state = 'lobby'`, 'SM4SH'],
    [`${lobby}.hidden = true`, ''],
    [`${lobby}.hidden = false`, 'SM4SH'],
    [`${lobby}.style.display = 'none'`, ''],
    [`${lobby}.remove()`, null],
  ];
  const want = [];
  for (const [change, code] of steps) {
    await set(change);
    await game.page.clock.runFor(1500);
    if (code !== null) {
      want.push({ code });
      await waitFor(() => game.commands('set_room').length >= want.length, { what: `room ${code}` });
    }
  }
  await game.page.evaluate(() => window.__vomlarRoom('marker'));
  want.push({ code: 'marker' });
  await waitFor(() => game.commands('set_room').length >= want.length);
  assert.deepEqual(game.commands('set_room'), want);
  // The same page in a frame is not watched.
  const frameRooms = await game.events(game.page.frames()[1], { type: 'message' });
  assert.deepEqual(frameRooms.filter((e) => e.data.type === 'vomlar:room'), []);
  assert.deepEqual(game.errors, []);
  await game.close();
});

test("the player's launcher name goes into the game's own storage only on the game's host", async () => {
  const player = 'Kim "K" \\ \u00e9';
  const stored = (frame) =>
    frame.evaluate((key) => {
      try {
        return localStorage.getItem(key);
      } catch {
        return 'no storage here';
      }
    }, NAME_KEY);
  const cases = [
    { what: 'the game top document', address: site.url('smash.test', '/index.html'), host: 'smash.test', player, want: player },
    { what: 'no player', address: site.url('smash.test', '/index.html'), host: 'smash.test', player: null, want: null },
    { what: 'a play address without a host', address: site.url('smash.test', '/index.html'), host: '', player, want: null },
    { what: 'another host', address: site.url('other.test', '/index.html'), host: 'smash.test', player, want: null },
  ];
  for (const { what, address, host, player: name, want } of cases) {
    // Injected in every frame here, to show the script's own top-document check.
    const game = await openGame(browser, address, {
      scripts: [all(bridge({ player: name })), top(gameScript('smashroyale')), all(fill('player_name.js', { HOST: JSON.stringify(host), KEY: JSON.stringify(NAME_KEY) }))],
    });
    assert.equal(await stored(game.page.mainFrame()), want, what);
    // A frame of the game's site under another site's page stays untouched (its storage is its own).
    for (const frame of game.page.frames().slice(1)) {
      if (new URL(frame.url()).origin !== new URL(address).origin) assert.notEqual(await stored(frame), player, `${what}: frame`);
    }
    assert.deepEqual(game.errors, [], what);
    await game.close();
  }
});
