// The launcher killed with SIGKILL while its page writes the session and the display setting
// without pause: each time, both files are whole (what was there before or one of the writes),
// and the next start reads them back: the player is still signed in with the last session
// written, and the main window opens in the display mode last written.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, waitFor, listWindows, windowState } from './lib/desktop.mjs';
import { launch, mainWindow, startReports, callAsPage, pageReady, evaluate } from './lib/launcher.mjs';

const ROUNDS = 5;
const ADDRESS = '0x' + 'ab12'.repeat(10);
// Far enough ahead that every session written reads back; the number of the write is added.
const EXPIRES = Date.now() + 24 * 3600 * 1000;

let reports;
before(async () => {
  reports = await startReports();
});
after(async () => {
  await reports.close();
});

function readText(path) {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return null;
  }
}

// The number of the session write the file holds, after checking that it is whole: exactly the
// compact text the launcher writes for that write.
function sessionNumber(text) {
  const value = JSON.parse(text);
  const n = value.expiresAt - EXPIRES;
  const whole = `{"address":"${ADDRESS}","career":"c","expiresAt":${EXPIRES + n}.0,"token":"tok-${n}"}`;
  assert.equal(text, whole, 'the session file is whole');
  return n;
}

function settingsValue(text) {
  const value = JSON.parse(text);
  assert.equal(text, `{"fullscreen":${value.fullscreen}}`, 'the settings file is whole');
  return value.fullscreen;
}

test('killed while writing, the launcher starts again signed in and in the display mode last written', async () => {
  const desktop = await startDesktop();
  const sessionPath = join(desktop.dataFolder, 'session.json');
  const settingsPath = join(desktop.dataFolder, 'settings.json');
  const ask = (command, args) => callAsPage(desktop, reports, 'main', command, args);
  // The text of an element of the main window's page.
  const pageText = async (id) => {
    const reportId = reports.newId();
    const report = reports.expect(reportId, 5000);
    await evaluate(desktop, 'main', `fetch(${JSON.stringify(reports.url)}, { method: 'POST', body: JSON.stringify({
      id: ${JSON.stringify(reportId)}, text: document.getElementById(${JSON.stringify(id)}).textContent }) })`);
    return (await report).text;
  };
  let written = 0; // the last session write the file holds
  let fullscreen = null; // the display mode the settings file holds
  const figures = [];
  try {
    for (let round = 1; round <= ROUNDS; round++) {
      const app = launch(desktop);
      const main = await mainWindow(desktop);
      await pageReady(desktop, reports, 'main');

      if (round > 1) {
        // The files as the kill left them are what the launcher reads back.
        assert.deepEqual((await ask('session')).value, { address: ADDRESS, career: 'c', token: `tok-${written}` });
        assert.deepEqual((await ask('get_settings')).value, { fullscreen: fullscreen ?? false, language: '', notifications: true, remix: false });
        await waitFor(async () => (await windowState(desktop, main.id)).fullscreen === (fullscreen ?? false),
          { what: `the main window ${fullscreen ? 'in' : 'out of'} fullscreen` });
        await waitFor(async () => (await pageText('w-addr')) === ADDRESS, { what: 'the page to show the player signed in' });
      }

      // The page writes the session, and every few writes the display mode, without pause.
      const start = written + 1;
      await evaluate(desktop, 'main', `(async () => {
        for (let n = ${start}; ; n++) {
          await window.__SHELL__.invoke('set_session', { token: 'tok-' + n, address: ${JSON.stringify(ADDRESS)}, career: 'c', expiresAt: ${EXPIRES} + n });
          if (n % 3 === 0) await window.__SHELL__.invoke('set_display', { fullscreen: n % 2 === 0 });
        }
      })()`);
      await waitFor(() => {
        const text = readText(sessionPath);
        return text && JSON.parse(text).expiresAt - EXPIRES >= start + 3;
      }, { what: 'the page to write a few times', interval: 20 });
      await new Promise((r) => setTimeout(r, Math.floor(Math.random() * 300)));
      app.child.kill('SIGKILL');
      const { signal } = await app.exited;
      assert.equal(signal, 'SIGKILL');

      const sessionText = readText(sessionPath);
      const settingsText = readText(settingsPath);
      assert.ok(sessionText, 'the session file is there');
      const n = sessionNumber(sessionText);
      assert.ok(n >= written + 3, `the session went back: ${n} after ${written}`);
      if (settingsText !== null) fullscreen = settingsValue(settingsText);
      else assert.ok(fullscreen === null, 'the settings file disappeared');
      const left = readdirSync(desktop.dataFolder).filter((f) => f.endsWith('.tmp'));
      figures.push(`round ${round}: session write ${n}, fullscreen ${fullscreen}, ${left.length} temporary file(s) left`);
      written = n;
      // The window manager forgets the killed launcher's window before the next one starts.
      await waitFor(async () => !(await listWindows(desktop)).some((w) => w.id === main.id), { what: 'the old window to go' });
    }
    console.log(figures.join('\n'));
    // The last start cleans up after the killed ones once it writes.
    const app = launch(desktop);
    await mainWindow(desktop);
    await pageReady(desktop, reports, 'main');
    assert.equal((await ask('set_display', { fullscreen: false })).value, null);
    assert.equal((await ask('set_session', { token: 'last', address: ADDRESS, career: 'c', expiresAt: EXPIRES })).value, null);
    assert.deepEqual(readdirSync(desktop.dataFolder).sort(), ['session.json', 'settings.json']);
    if (process.env.VOMLAR_E2E_SCREENSHOT) await desktop.x('import', ['-window', 'root', process.env.VOMLAR_E2E_SCREENSHOT]);
    app.child.kill('SIGKILL');
  } finally {
    await desktop.stop();
  }
});
