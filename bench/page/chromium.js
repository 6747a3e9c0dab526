'use strict';
// Launches Debian's Chromium for the page benchmarks without the browser's own pages.
//
// Chromium in headless mode is the full browser: every new window (each cold context of a run)
// builds its omnibox popup, a WebUI page of some 200 chrome:// modules, while the measured page
// loads. Its requests queue beside the page's in the browser process and held the page's fonts
// back by 200 ms in a trace. The benchmark measures the launcher page, so that feature is off.
//
// Chromium keeps only the last --disable-features it is given, and Playwright passes its own list;
// ours is that list with the omnibox popup added, put in its place.
const fs = require('node:fs');

const BROWSER_FEATURES_OFF = ['WebUIOmniboxPopup'];

// The --disable-features argument Playwright gives Chromium, read from the running browser.
async function playwrightFeaturesOff(chromium, options) {
  const { descendants } = await import('../launcher/processes.mjs');
  const probe = await chromium.launch(options);
  try {
    for (const pid of descendants(process.pid)) {
      let argv;
      try { argv = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0'); } catch { continue; }
      if (!argv.includes('--remote-debugging-pipe')) continue;
      const arg = argv.find((a) => a.startsWith('--disable-features='));
      if (arg) return arg;
    }
  } finally {
    await probe.close();
  }
  throw new Error('could not read the --disable-features Playwright gives Chromium');
}

async function launchChromium(chromium, options) {
  const theirs = await playwrightFeaturesOff(chromium, options);
  return chromium.launch({
    ...options,
    ignoreDefaultArgs: [theirs],
    args: [...(options.args || []), `${theirs},${BROWSER_FEATURES_OFF.join(',')}`],
  });
}

module.exports = { launchChromium };
