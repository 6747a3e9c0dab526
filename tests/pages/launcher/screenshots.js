'use strict';
// Takes the review screenshots of the launcher page (not a test; run by hand):
//   VOMLAR_STAGE_WEB=<build>/stage/web node tests/pages/launcher/screenshots.js <out-dir>
// Library, overlay over a dark game stand-in, wallet view with a connect code, Settings; each at
// 1280x800 and 720x900.
const path = require('node:path');
const fs = require('node:fs');
const { startPageServer, launchBrowser, openLauncher } = require('./harness');

const out = path.resolve(process.argv[2] || 'screenshots');

// A dark, busy "game" behind the transparent overlay page.
function gameBackdrop() {
  document.addEventListener('DOMContentLoaded', () => {
    document.documentElement.style.background =
      'repeating-linear-gradient(45deg, #1d2a1f 0 40px, #243528 40px 80px), radial-gradient(circle at 30% 40%, #4a6b3a, #0b120c)';
    document.documentElement.style.backgroundBlendMode = 'overlay';
  });
}

(async () => {
  fs.mkdirSync(out, { recursive: true });
  const server = await startPageServer({ api: () => ({ body: { pending: true } }) });
  const browser = await launchBrowser();
  try {
    for (const [w, h] of [[1280, 800], [720, 900]]) {
      const size = `${w}x${h}`;
      const desk = await openLauncher(browser, server, { viewport: { width: w, height: h }, answers: { get_settings: { value: { fullscreen: false, remix: true } } } });
      await desk.page.evaluate(() => document.fonts.ready);
      await desk.page.evaluate(() => setGame('cambria'));
      await desk.page.screenshot({ path: `${out}/library-${size}.png` });
      await desk.page.evaluate(() => setGame('moonbase'));
      await desk.page.screenshot({ path: `${out}/library-moonbase-${size}.png`, fullPage: true });
      await desk.page.evaluate(() => show('settings'));
      await desk.page.screenshot({ path: `${out}/settings-${size}.png`, fullPage: true });
      await desk.page.evaluate(() => { window.open = () => null; });
      await desk.page.click('#wallet-btn');
      await desk.page.waitForFunction(() => document.getElementById('connect-code').textContent.length === 9);
      await desk.page.screenshot({ path: `${out}/wallet-${size}.png` });
      await desk.page.evaluate(() => { confirmBox('Switch to Terra Rift?', 'Mars Roadster Rush and GRAVEPIT is running. Switching closes it, and anything not saved in it is lost.', 'Close Mars Roadster Rush and GRAVEPIT and play'); });
      await desk.page.screenshot({ path: `${out}/confirm-${size}.png` });
      await desk.context.close();

      const ov = await openLauncher(browser, server, { mode: 'overlay', viewport: { width: w, height: h }, init: { fn: gameBackdrop }, answers: { session: { value: null } } });
      await ov.page.evaluate(() => document.fonts.ready);
      await ov.emit('vomlar://overlay-shown', 'terra');
      await ov.page.waitForFunction(() => view === 'friends');
      await ov.page.evaluate(() => show('library'));
      await ov.page.waitForTimeout(300);
      await ov.page.screenshot({ path: `${out}/overlay-${size}.png` });
      await ov.page.evaluate(() => show('friends'));
      await ov.page.screenshot({ path: `${out}/overlay-friends-${size}.png` });
      await ov.context.close();
    }
  } finally {
    await browser.close();
    await server.close();
  }
  console.log('screenshots in ' + out);
})();
