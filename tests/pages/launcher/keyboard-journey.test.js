'use strict';
// A player with a keyboard alone, signed in already: from the section bar into each view, using it,
// and back out to the bar, with every step by Tab, Shift+Tab, the arrows, Enter and Escape. Each
// step says where the focus must be; the counts of Tab presses are bounded so the rail never
// stands between a chosen section and its view again. VOMLAR_A11Y_JOURNEY=<file> writes the walk.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { BOB, worldSuite, shownFor, waitUntil } = require('./a11y-world');

const focusName = (page) =>
  page.evaluate(() => {
    const f = document.activeElement;
    if (!f || f === document.body) return 'body';
    if (f.tagName === 'A' && !f.id) return 'a ' + f.getAttribute('href');
    return f.id || f.dataset.focus || f.dataset.theme || (f.getAttribute('role') === 'option' ? 'option ' + f.dataset.name : '') || f.tagName.toLowerCase() + ' ' + f.textContent.trim().slice(0, 30);
  });

describe('keyboard-only journey', () => {
  const suite = worldSuite();

  it('reaches, uses and leaves every view with the keyboard alone', async () => {
    const launcher = await suite.open({ answers: { games_open: { value: ['mars'] } } });
    const { page, world } = launcher;
    const walk = [];
    const kb = page.keyboard;

    // Presses `key` until the focus is on `want` (at most `limit` presses) and logs the step.
    async function pressUntil(key, want, limit, why) {
      for (let n = 1; n <= limit; n++) {
        await kb.press(key);
        if ((await focusName(page)) === want) {
          walk.push(`${why}: ${key} ×${n} → ${want}`);
          return n;
        }
      }
      assert.fail(`${why}: ${limit} × ${key} never reached ${want} (ended on ${await focusName(page)})`);
    }
    async function press(key, want, why) {
      await kb.press(key);
      await waitUntil(async () => (await focusName(page)) === want, `${why}: ${want} after ${key}`).catch(async () => {
        assert.fail(`${why}: after ${key} the focus is on ${await focusName(page)}, not ${want}`);
      });
      walk.push(`${why}: ${key} → ${want}`);
    }
    // Back to the section bar from a view: Shift+Tab through the rail at most.
    const leave = (why) => pressUntil('Shift+Tab', 'nav-library', 22, why + ', leave to the section bar');

    try {
      await pressUntil('Tab', 'nav-library', 3, 'start');

      // Library: the chosen game takes the focus; the tabs answer the arrows.
      await press('Enter', 'game-gravepit', 'Library');
      await pressUntil('Tab', 'game-moonbase', 8, 'Library, rail');
      await kb.press('Enter');
      assert.equal(await page.evaluate(() => game), 'moonbase');
      await pressUntil('Tab', 'play', 8, 'Library');
      await pressUntil('Tab', 'tab-overview', 4, 'Library, tab strip');
      await press('ArrowRight', 'tab-highscores', 'Library, tabs');
      assert.deepEqual(await page.evaluate(() => [curTab, document.getElementById('pane-highscores').hidden, document.getElementById('tab-overview').tabIndex]), ['highscores', false, -1]);
      await press('Home', 'tab-overview', 'Library, tabs');
      // Play asks before closing the running game: Tab stays in the box, Escape answers Cancel.
      await pressUntil('Shift+Tab', 'play', 3, 'Library');
      await kb.press('Enter');
      await waitUntil(() => page.evaluate(() => window.confirmOpen()), 'the switch question');
      walk.push('Library: Enter on Play → the switch question, focus on confirm-no');
      assert.equal(await focusName(page), 'confirm-no');
      assert.equal(await page.evaluate(() => document.getElementById('app').inert), true);
      await press('Tab', 'confirm-yes', 'Confirm box');
      await press('Tab', 'confirm-no', 'Confirm box');
      await press('Escape', 'play', 'Confirm box, Escape');
      assert.deepEqual(await page.evaluate(() => [window.confirmOpen(), document.getElementById('app').inert]), [false, false]);
      assert.deepEqual(await launcher.calls('play'), []);
      await leave('Library');

      // Friends: the heading, then adding a friend, then a chat.
      await press('Tab', 'nav-friends', 'Friends');
      await press('Enter', 'f-title', 'Friends');
      await press('Tab', 'f-add', 'Friends');
      await kb.type('Zed');
      await kb.press('Enter');
      await waitUntil(async () => (await page.textContent('#f-msg')) === 'Request sent to Zed.', 'the request sent');
      walk.push('Friends: type "Zed", Enter → "Request sent to Zed."');
      await pressUntil('Tab', 'chat:' + BOB, 6, 'Friends');
      await press('Enter', 'chat-in', 'Friends, chat');
      await kb.type('On my way');
      await kb.press('Enter');
      await waitUntil(() => page.evaluate(() => [...document.querySelectorAll('#chat-log .bubble-text')].some((b) => b.textContent === 'On my way')), 'the message in the log');
      walk.push('Friends: type "On my way", Enter → the message in the log');
      await pressUntil('Shift+Tab', 'nav-library', 40, 'Friends, leave to the section bar');

      // Social: the heading, the Refresh button, the first post.
      await pressUntil('Tab', 'nav-social', 2, 'Social');
      await press('Enter', 'h1 Social', 'Social');
      // Refresh is disabled while the feed loads; the player waits for the posts.
      await shownFor(page, '#social-feed .post');
      await waitUntil(() => page.evaluate(() => !document.getElementById('social-refresh').disabled), 'the feed loaded');
      await press('Tab', 'social-refresh', 'Social');
      const feeds = world.requests.filter((r) => r.path === '/social').length;
      await kb.press('Enter');
      await waitUntil(() => world.requests.filter((r) => r.path === '/social').length === feeds + 1, 'the refresh');
      // The player waits for the new feed: a post focused before it arrives is replaced with it.
      await waitUntil(() => page.evaluate(() => !document.getElementById('social-refresh').disabled), 'the feed reloaded');
      walk.push('Social: Enter on Refresh → the feed reloads');
      await press('Tab', 'a https://example.com/p/1', 'Social, first post');
      await leave('Social');

      // Profile: the name picker opens, the arrows choose, Enter saves.
      await pressUntil('Tab', 'nav-profile', 3, 'Profile');
      await press('Enter', 'h1 Profile', 'Profile');
      await pressUntil('Tab', 'p-pick', 2, 'Profile');
      await press('Enter', 'option Kim', 'Profile, name picker');
      await press('ArrowDown', 'option KimTwo', 'Profile, name picker');
      await press('Enter', 'p-pick', 'Profile, name picker');
      await waitUntil(async () => (await page.textContent('#p-msg')) === 'Your friends now see you as KimTwo.', 'the saved name');
      walk.push('Profile: "Your friends now see you as KimTwo."');
      await press('Enter', 'option KimTwo', 'Profile, name picker');
      await press('Escape', 'p-pick', 'Profile, name picker, Escape');
      await leave('Profile');

      // My Wallet: the heading and Disconnect.
      await pressUntil('Tab', 'nav-wallet', 4, 'My Wallet');
      await press('Enter', 'h1 My wallet', 'My Wallet');
      await press('Tab', 'w-disconnect', 'My Wallet');
      await leave('My Wallet');

      // Settings: the heading, then a theme.
      await pressUntil('Tab', 'nav-settings', 5, 'Settings');
      await press('Enter', 'h1 Settings', 'Settings');
      await press('Tab', 'vomlar', 'Settings, themes');
      await press('Tab', 'gravepit', 'Settings, themes');
      await kb.press('Enter');
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'gravepit');
      walk.push('Settings: Enter on Gravepit → the theme applies');
      await leave('Settings');

      assert.deepEqual(launcher.problems, []);
    } finally {
      if (process.env.VOMLAR_A11Y_JOURNEY) fs.writeFileSync(process.env.VOMLAR_A11Y_JOURNEY, walk.join('\n') + '\n');
      await launcher.context.close();
    }
  });

  it('shows the whole focus ring on every control of the scrolling Friends list', async () => {
    const launcher = await suite.open();
    const { page } = launcher;
    try {
      await page.evaluate(() => show('friends'));
      await shownFor(page, '#f-online .fr');
      await page.focus('#f-add');
      const clipped = [];
      for (let n = 0; n < 20; n++) {
        const seen = await page.evaluate(() => {
          const f = document.activeElement;
          const list = document.querySelector('#view-friends .f-list');
          if (!list.contains(f)) return null;
          const style = getComputedStyle(f);
          const ring = parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
          const box = f.getBoundingClientRect();
          const room = list.getBoundingClientRect();
          const inside = box.left - ring >= room.left + list.clientLeft && box.right + ring <= room.left + list.clientLeft + list.clientWidth;
          return { name: f.dataset.focus || f.id || f.textContent, inside, ring };
        });
        if (!seen) break;
        assert.ok(seen.ring >= 2, 'a ring is drawn on ' + seen.name);
        if (!seen.inside) clipped.push(seen.name);
        await page.keyboard.press('Tab');
      }
      assert.deepEqual(clipped, []);
    } finally {
      await launcher.context.close();
    }
  });

  it('keeps Tab inside the open on-screen keyboard', async () => {
    const launcher = await suite.open();
    const { page } = launcher;
    try {
      await page.evaluate(() => show('friends'));
      await shownFor(page, '#f-add');
      await page.focus('#f-add');
      await page.evaluate(() => { window.__padButtons = [0]; });
      await shownFor(page, '#osk .osk-key');
      await page.evaluate(() => { window.__padButtons = []; });
      const keys = await page.evaluate(() => document.querySelectorAll('#osk .osk-key').length);
      for (let n = 0; n < keys + 2; n++) await kb(page, 'Tab');
      assert.equal(await page.evaluate(() => document.getElementById('osk').contains(document.activeElement)), true);
      await kb(page, 'Shift+Tab');
      await kb(page, 'Shift+Tab');
      assert.equal(await page.evaluate(() => document.getElementById('osk').contains(document.activeElement)), true);
      await kb(page, 'Escape');
      assert.equal(await focusName(page), 'f-add');
    } finally {
      await launcher.context.close();
    }
  });
});

const kb = (page, key) => page.keyboard.press(key);
