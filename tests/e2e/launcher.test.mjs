// The launcher's main window, single instance, quit rule, display mode, access policy and
// browser rule, on a real X server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, waitFor, listWindows, windowState, activeWindow, sameWindow } from './lib/desktop.mjs';
import { launch, mainWindow, startReports, callAsPage, evaluate, pageReady } from './lib/launcher.mjs';

let reports;
before(async () => { reports = await startReports(); });
after(async () => { await reports.close(); });

async function withLauncher(body, prepare) {
  const desktop = await startDesktop();
  try {
    if (prepare) prepare(desktop);
    const launcher = launch(desktop);
    const window = await mainWindow(desktop);
    await pageReady(desktop, reports, 'main');
    await body({ desktop, launcher, window });
  } finally {
    await desktop.stop();
  }
}

test('the main window opens centred at 1280×800 and cannot be made smaller than 900×600', () => withLauncher(async ({ desktop, window }) => {
  assert.equal(window.title, 'VOMLAR');
  assert.equal(window.width, 1280);
  assert.equal(window.height, 800);
  assert.ok(Math.abs(window.x - (1920 - 1280) / 2) <= 10, `x ${window.x}`);

  await desktop.x('xdotool', ['windowsize', window.id, '400', '300']);
  const resized = await waitFor(async () => {
    const w = (await listWindows(desktop)).find((x) => x.id === window.id);
    return w && w.width !== 1280 ? w : null;
  }, { what: 'the resize', timeout: 5000 }).catch(async () => (await listWindows(desktop)).find((x) => x.id === window.id));
  assert.ok(resized.width >= 900 && resized.height >= 600, `resized to ${resized.width}×${resized.height}`);
}));

test('a second launch exits 0, opens no second window and raises a minimised main window', () => withLauncher(async ({ desktop, window }) => {
  await desktop.x('xdotool', ['windowminimize', '--sync', window.id]);
  await waitFor(async () => (await windowState(desktop, window.id)).hidden, { what: 'the main window to be minimised' });

  // Its arguments are handed over and ignored: no link opens, no game starts.
  const second = launch(desktop, ['https://example.test/from-second-launch', '/tmp/some-file.txt']);
  const { code } = await second.exited;
  assert.equal(code, 0, second.output());

  await waitFor(async () => !(await windowState(desktop, window.id)).hidden, { what: 'the main window to come back' });
  await waitFor(async () => sameWindow(window.id, (await activeWindow(desktop)).toString(16)), { what: 'focus on the main window' });
  const windows = await listWindows(desktop);
  assert.deepEqual(windows.map((w) => w.title), ['VOMLAR']);
  assert.deepEqual(desktop.openedUrls(), []);
}));

test('closing the main window with no game running ends the process with status 0', () => withLauncher(async ({ desktop, launcher, window }) => {
  await desktop.x('wmctrl', ['-ic', window.id]);
  const { code, signal } = await launcher.exited;
  assert.equal(signal, null);
  assert.equal(code, 0);
}));

test('set_display is remembered and the main window opens full screen next time', async () => {
  const desktop = await startDesktop();
  try {
    let launcher = launch(desktop);
    let window = await mainWindow(desktop);
    await pageReady(desktop, reports, 'main');
    assert.equal((await windowState(desktop, window.id)).fullscreen, false);

    assert.equal((await callAsPage(desktop, reports, 'main', 'set_display', { fullscreen: true })).value, null);
    assert.equal(readFileSync(join(desktop.dataFolder, 'settings.json'), 'utf8'), '{"fullscreen":true}');
    await waitFor(async () => (await windowState(desktop, window.id)).fullscreen, { what: 'full screen' });

    const settings = await callAsPage(desktop, reports, 'main', 'get_settings');
    assert.deepEqual(settings.value, { fullscreen: true, language: '', notifications: true, remix: false });

    await desktop.x('wmctrl', ['-ic', window.id]);
    assert.equal((await launcher.exited).code, 0);

    launcher = launch(desktop);
    window = await mainWindow(desktop);
    await waitFor(async () => (await windowState(desktop, window.id)).fullscreen, { what: 'full screen at creation' });
  } finally {
    await desktop.stop();
  }
});

test('set_display with an unwritable data folder answers the error and keeps the window as it was', () => withLauncher(async ({ desktop, window }) => {
  const answer = await callAsPage(desktop, reports, 'main', 'set_display', { fullscreen: true });
  assert.ok(answer.error && answer.error.length > 0, JSON.stringify(answer));
  assert.equal(readFileSync(desktop.dataFolder, 'utf8'), 'not a folder');
  await new Promise((r) => setTimeout(r, 500));
  assert.equal((await windowState(desktop, window.id)).fullscreen, false);
}, (desktop) => {
  mkdirSync(join(desktop.dataFolder, '..'), { recursive: true });
  writeFileSync(desktop.dataFolder, 'not a folder');
}));

test('the command surface answers with its own errors and the state files', () => withLauncher(async ({ desktop }) => {
  const cases = [
    { command: 'report_score', args: { result: {} }, error: /not permitted/i },
    { command: 'set_fullscreen', args: { on: true }, error: /not permitted/i },
    { command: 'no_such_command', args: {}, error: /unknown command/i },
    { command: 'set_display', args: { fullscreen: 'true' }, error: /fullscreen/ },
    { command: 'set_session', args: { token: 't', address: '0xab', career: 'c' }, error: /expiresAt/ },
    { command: 'set_session', args: { token: 't', address: '0xab', career: 'c', expiresAt: '1' }, error: /expiresAt/ },
    { command: 'session', args: {}, value: null },
    { command: 'get_settings', args: {}, value: { fullscreen: false, language: '', notifications: true, remix: false } },
    { command: 'clear_session', args: {}, value: null },
  ];
  for (const c of cases) {
    const answer = await callAsPage(desktop, reports, 'main', c.command, c.args);
    if (c.error) assert.match(answer.error ?? '', c.error, `${c.command} → ${JSON.stringify(answer)}`);
    else assert.deepEqual(answer.value, c.value, c.command);
  }
  assert.equal(existsSync(join(desktop.dataFolder, 'session.json')), false);
  assert.equal(existsSync(join(desktop.dataFolder, 'settings.json')), false);

  const expiresAt = Date.now() + 30 * 60000;
  assert.equal((await callAsPage(desktop, reports, 'main', 'set_session', { token: 'tok', address: '0xab', career: 'c-1', expiresAt })).value, null);
  assert.deepEqual((await callAsPage(desktop, reports, 'main', 'session')).value, { address: '0xab', career: 'c-1', token: 'tok' });
  assert.equal(readFileSync(join(desktop.dataFolder, 'session.json'), 'utf8'), `{"address":"0xab","career":"c-1","expiresAt":${expiresAt}.0,"token":"tok"}`);
}));

test('new-window links go to the default browser when http or https, and nowhere otherwise', () => withLauncher(async ({ desktop }) => {
  const id = reports.newId();
  const done = reports.expect(id);
  await evaluate(desktop, 'main', `(() => {
    for (const href of ['mailto:someone@example.test', 'https://example.test/news?a=1', 'ftp://example.test/file']) {
      const a = document.createElement('a'); a.href = href; a.target = '_blank'; a.rel = 'noopener';
      document.body.appendChild(a); a.click(); a.remove();
    }
    setTimeout(() => fetch(${JSON.stringify(reports.url)}, { method: 'POST', body: JSON.stringify({ id: ${JSON.stringify(id)}, href: location.href }) }), 300);
  })()`);
  const report = await done;
  assert.equal(report.href, 'vomlar-app://localhost/index.html');
  await waitFor(() => desktop.openedUrls().length > 0, { what: 'the browser to be asked' });
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(desktop.openedUrls(), ['https://example.test/news?a=1']);
  assert.equal((await listWindows(desktop)).length, 1);
}));

test('the launcher page runs under its content security policy: no remote scripts, remote pictures allowed', () => withLauncher(async ({ desktop }) => {
  const id = reports.newId();
  const done = reports.expect(id);
  await evaluate(desktop, 'main', `(() => {
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective.split(' ')[0] + ' ' + e.blockedURI));
    const s = document.createElement('script'); s.src = 'https://127.0.0.2:8443/evil.js'; document.head.appendChild(s);
    const i = document.createElement('img'); i.src = 'https://127.0.0.2:8443/picture.png'; document.body.appendChild(i);
    let inline = 'not run';
    try { new Function('return 1')(); inline = 'eval ran'; } catch (e) { inline = 'eval blocked'; }
    setTimeout(() => fetch(${JSON.stringify(reports.url)}, { method: 'POST', body: JSON.stringify({ id: ${JSON.stringify(id)}, violations, inline }) }), 1000);
  })()`);
  const report = await done;
  assert.ok(report.violations.some((v) => v.startsWith('script-src') && v.includes('evil.js')), JSON.stringify(report));
  assert.ok(!report.violations.some((v) => v.includes('picture.png')), JSON.stringify(report));
  assert.equal(report.inline, 'eval blocked');
}));

test('without a reachable session bus the launcher starts as an independent instance', async () => {
  const desktop = await startDesktop();
  try {
    desktop.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${join(desktop.root, 'no-bus-here')}`;
    const first = launch(desktop);
    await mainWindow(desktop);
    // Neither process can hand over to the other: both run on their own.
    const second = launch(desktop);
    await waitFor(async () => (await listWindows(desktop)).filter((w) => w.title === 'VOMLAR').length === 2, { what: 'a second, independent main window' });
    assert.equal(first.child.exitCode, null);
    assert.equal(second.child.exitCode, null);
  } finally {
    await desktop.stop();
  }
});

test('a start that cannot open its window says so on standard error and aborts', async () => {
  const desktop = await startDesktop();
  try {
    desktop.env.DISPLAY = ':9999';
    const launcher = launch(desktop);
    const { code, signal } = await launcher.exited;
    assert.equal(signal, 'SIGABRT', `code ${code}: ${launcher.output()}`);
    assert.match(launcher.output(), /^VOMLAR could not start: .+/m);
  } finally {
    await desktop.stop();
  }
});
