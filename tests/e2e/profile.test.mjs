// A player picks the name friends see them by, in the real launcher on the real vomlar-service:
// Profile opened with a real click, the name picker worked with real key presses, the choice
// checked by the service against the names the wallet holds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { mkdirSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, waitFor } from './lib/desktop.mjs';
import { launch, mainWindow, pageReady, startReports, proxyTo, askPage, clickInPage } from './lib/launcher.mjs';

const BUILD = process.env.VOMLAR_BUILD_DIR || '';
process.env.VOMLAR_SERVICE ||= ['service/vomlar-service', 'vomlar-service'].map((p) => join(BUILD, p)).find((p) => existsSync(p)) || '';
process.env.VOMLAR_STAGE_WEB ||= join(BUILD, 'stage', 'web');
const require = createRequire(import.meta.url);
const { SERVICE, makeWallet, startUpstreams, startService, api, signInDirect } = require('../pages/launcher/friends-world.js');

let upstreams;
let service;
let front;
before(async () => {
  if (!SERVICE) return;
  upstreams = await startUpstreams();
  service = await startService(upstreams);
  front = await startReports({ forward: proxyTo(service.origin) });
});
after(async () => {
  await front?.close();
  await service?.stop();
  await upstreams?.close();
});

const ask = (desktop, expression) => askPage(desktop, front, 'main', expression);

const PICKER = `(() => {
  const name = (e) => (e && e.querySelector('.pn-name') ? e.querySelector('.pn-name').textContent : null);
  return {
    pick: name(document.querySelector('#p-names .namepick')),
    options: [...document.querySelectorAll('#p-names [role="option"]')].map((o) => [name(o), o.disabled]),
    focus: document.activeElement.id === 'p-pick' ? 'picker' : name(document.activeElement),
    msg: document.getElementById('p-msg').textContent,
    button: document.getElementById('wallet-btn').textContent,
  };
})()`;

test('the player picks a name with the keyboard in Profile, and the service keeps it', { skip: !SERVICE && 'no vomlar-service binary in VOMLAR_BUILD_DIR' }, async () => {
  const kilo = makeWallet('e2e-kilo');
  upstreams.state.roster = [
    { chain: 'robinhood', tokenId: 21, name: 'Kilo', owner: kilo.address },
    { chain: 'ronin', tokenId: 22, name: 'Kilo Two', owner: kilo.address },
  ];
  upstreams.state.names = { eth: { [kilo.address]: 'kilo.eth' } };
  const token = await signInDirect(service, kilo);

  const desktop = await startDesktop();
  try {
    // A kept session: the launcher starts signed in.
    mkdirSync(desktop.dataFolder, { recursive: true });
    writeFileSync(join(desktop.dataFolder, 'session.json'),
      JSON.stringify({ address: kilo.address, career: kilo.address, expiresAt: Date.now() + 12 * 3600e3, token }));
    launch(desktop);
    const window = await mainWindow(desktop);
    await pageReady(desktop, front, 'main');
    await waitFor(async () => (await ask(desktop, 'wallet')) === kilo.address, { what: 'the kept session' });

    await desktop.x('xdotool', ['windowactivate', '--sync', window.id]);
    const clickOn = (selector) => clickInPage(desktop, front, window, selector);
    const key = (name) => desktop.x('xdotool', ['key', name]);

    await clickOn('#nav-profile');
    let seen = await waitFor(async () => {
      const s = await ask(desktop, PICKER);
      return s.pick ? s : null;
    }, { what: 'the name picker' });
    assert.deepEqual([seen.pick, seen.button], ['Kilo', 'Kilo'], 'with nothing chosen the player goes by the first operator name');

    await clickOn('#p-names .namepick');
    seen = await waitFor(async () => {
      const s = await ask(desktop, PICKER);
      return s.options.length ? s : null;
    }, { what: 'the open list' });
    assert.deepEqual(seen.options, [['Kilo', false], ['Kilo Two', false], ['kilo.eth', false], ['-', true], ['-', true], [kilo.address, false]]);
    assert.equal(seen.focus, 'Kilo');

    await key('Down');
    await key('Down');
    // The keys reach the page through the X server and the web process: wait for them to land.
    await waitFor(async () => (await ask(desktop, PICKER)).focus === 'kilo.eth', { what: 'two steps down the list' });
    await key('Return');
    seen = await waitFor(async () => {
      const s = await ask(desktop, PICKER);
      return s.msg.startsWith('Your friends') ? s : null;
    }, { what: 'the saved name' });
    assert.deepEqual([seen.msg, seen.pick, seen.button, seen.options.length, seen.focus],
      ['Your friends now see you as kilo.eth.', 'kilo.eth', 'kilo.eth', 0, 'picker']);
    assert.deepEqual((await api(service, '/identity', { token })).json.chosen, { kind: 'eth', name: 'kilo.eth' });
    if (process.env.VOMLAR_SCREENSHOT) await desktop.x('import', ['-window', 'root', process.env.VOMLAR_SCREENSHOT]);

    // Escape on the closed picker leaves the desktop launcher's view as it is.
    await key('Escape');
    assert.equal(await ask(desktop, 'view'), 'profile');
  } finally {
    await desktop.stop();
  }
});
