// The compiled-in launcher page in the real main window: served under its security policy,
// talking to the native side through the bridge, and driven by a real key press.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, waitFor, windowState } from './lib/desktop.mjs';
import { launch, mainWindow, startReports, pageReady, askPage } from './lib/launcher.mjs';

let reports;
before(async () => { reports = await startReports(); });
after(async () => { await reports.close(); });

const ask = (desktop, expression) => askPage(desktop, reports, 'main', expression);

test('the library renders from the compiled-in assets, shows the stored settings and switches display on F11', async () => {
  const desktop = await startDesktop();
  try {
    mkdirSync(desktop.dataFolder, { recursive: true });
    writeFileSync(join(desktop.dataFolder, 'settings.json'), '{"fullscreen":true,"remix":true,"zoom":2}');
    launch(desktop);
    const window = await mainWindow(desktop);
    await pageReady(desktop, reports, 'main');

    // get_settings answered through the bridge: the Settings view shows what the file holds.
    await waitFor(async () => (await ask(desktop, `document.getElementById('s-remix-status').textContent`)) === 'Connected',
      { what: 'the Remix status from get_settings' });
    assert.equal(await ask(desktop, `document.querySelector('#s-display [data-fs="true"]').getAttribute('aria-pressed')`), 'true');

    const page = await ask(desktop, `({
      tiles: document.querySelectorAll('#rail-games > *').length,
      names: [...document.querySelectorAll('#rail-games > *')].map((t) => t.textContent.trim()).join('|'),
      styled: getComputedStyle(document.body).fontFamily,
      resources: performance.getEntriesByType('resource').map((r) => r.name),
      pictures: [...document.images].filter((i) => i.complete && i.naturalWidth > 0).length,
      faces: [...document.fonts].filter((f) => f.status !== 'unloaded').map((f) => f.family + ' ' + f.weight),
      shell: typeof window.__SHELL__.invoke,
    })`);
    assert.equal(page.tiles, 13);
    for (const name of ['GRAVEPIT', 'Mars Roadster Rush', 'Super Smash Royale', 'Tanuki Sunset']) assert.ok(page.names.includes(name), name);
    assert.match(page.styled, /IBM Plex Sans|Chakra Petch/);
    assert.ok(page.pictures > 0, 'pictures decoded');
    // The library draws Chakra Petch at 600 and 700 only. A character none of the family's files
    // has (the Play button's triangle) must not send WebKit through its other faces: fetching one
    // held the page's load event back.
    assert.ok(page.faces.includes('Chakra Petch 700'), page.faces.join(', '));
    assert.ok(!page.faces.includes('Chakra Petch 500'), page.faces.join(', '));
    assert.ok(page.resources.length > 0);
    for (const address of page.resources) {
      if (!address.startsWith('http://127.0.0.1:18787/')) assert.ok(address.startsWith('vomlar-app://localhost/'), address);
    }
    assert.equal(page.shell, 'function');
    // This deployment's trailers are refused by the page's policy: the banner picture stands in.
    await waitFor(async () => (await ask(desktop, `!document.getElementById('banner-img').hidden`)) === true,
      { what: 'the banner picture in place of a trailer that cannot load' });

    // A look for the person reviewing the change.
    if (process.env.VOMLAR_SCREENSHOT) await desktop.x('import', ['-window', 'root', process.env.VOMLAR_SCREENSHOT]);

    // F11 from the keyboard: the page toggles its known mode through set_display.
    await waitFor(async () => (await windowState(desktop, window.id)).fullscreen, { what: 'full screen from the settings' });
    await desktop.x('xdotool', ['windowactivate', '--sync', window.id]);
    await desktop.x('xdotool', ['key', 'F11']);
    await waitFor(() => readFileSync(join(desktop.dataFolder, 'settings.json'), 'utf8') === '{"fullscreen":false,"remix":true,"zoom":2}',
      { what: 'set_display to store windowed' });
    await waitFor(async () => !(await windowState(desktop, window.id)).fullscreen, { what: 'the window to leave full screen' });
  } finally {
    await desktop.stop();
  }
});
