'use strict';
// Review screenshots (not a test) of the places whose contrast was raised, in the two themes with
// white ink on their accent (Gravepit, MLG) and the launcher's own: the PLAY button, the Friends
// badge, the confirm box's danger button, the time under the player's own chat bubble, the
// player's own leaderboard row and the IN USE tag; and the views at 320 px.
//
//   VOMLAR_STAGE_WEB=build/test/stage/web node tests/pages/launcher/a11y-screenshots.js /tmp/shots
const path = require('node:path');
const fs = require('node:fs');
const { startPageServer, launchBrowser } = require('./harness');
const { STATES, openWorld, shownFor } = require('./a11y-world');

const SHOTS = [
  ['play-and-badge', async (page) => { await page.evaluate(() => setGame('gravepit')); await shownFor(page, '#friends-badge'); }, '#app', { x: 0, y: 0, width: 1280, height: 520 }],
  ['confirm', (page) => STATES['confirm box'].put(page), null, { x: 380, y: 260, width: 520, height: 260 }],
  ['chat', (page) => STATES.friends.put(page, true), '.chat'],
  ['leaderboard', (page) => STATES.highscores.put(page), '#pane-highscores'],
  ['name-picker', (page) => STATES['name picker'].put(page), '#p-names'],
];

async function main() {
  const out = process.argv[2] || '/tmp/a11y-shots';
  fs.mkdirSync(out, { recursive: true });
  const server = await startPageServer();
  const browser = await launchBrowser();
  try {
    for (const theme of ['gravepit', 'mlg', 'vomlar']) {
      const launcher = await openWorld(browser, server, { theme });
      for (const [name, put, selector, clip] of SHOTS) {
        await put(launcher.page);
        const file = path.join(out, `${theme}-${name}.png`);
        if (clip) await launcher.page.screenshot({ path: file, clip });
        else await launcher.page.locator(selector).screenshot({ path: file });
        if (name === 'confirm') await launcher.page.evaluate(() => window.confirmCancel());
        if (name === 'name-picker') await launcher.page.keyboard.press('Escape');
      }
      await launcher.context.close();
    }
    const narrow = await openWorld(browser, server, { theme: 'mlg', viewport: { width: 320, height: 640 } });
    for (const name of ['library', 'friends', 'profile', 'on-screen keyboard']) {
      await STATES[name].put(narrow.page, true);
      await narrow.page.screenshot({ path: path.join(out, `320-${name.replace(/ /g, '-')}.png`), fullPage: name !== 'on-screen keyboard' });
    }
    await narrow.context.close();
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
