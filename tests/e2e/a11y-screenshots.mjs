// Review screenshots (not a test) of the launcher itself under Xvfb, in the Gravepit and MLG themes:
// the Library with PLAY and the Friends badge, the Friends chat and the confirm box; then the name
// picker with its IN USE tag in MLG. (The main window is never narrower than 900 px; the page's
// 320 px layouts are in tests/pages/launcher/a11y-screenshots.js.)
//
//   VOMLAR_BIN=build/test/src/vomlar node tests/e2e/a11y-screenshots.mjs /tmp/shots
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop } from './lib/desktop.mjs';
import { launch, mainWindow, startReports, pageReady, askPage, serviceStandIn } from './lib/launcher.mjs';

const out = process.argv[2] || '/tmp/vomlar-shots';
const ME = '0x5aa1c3e9f0b2d4c6a8e0f1b3d5c7e9a1b3d5f701';
const BOB = '0x0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b';
const EVE = '0x0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e';

const service = serviceStandIn((url) => ({
  '/api/friends': { friends: [{ address: BOB, vomlarName: 'Bob', presence: { app: 'vomlar', game: 'mirelund', room: 'r1' } }], incoming: [{ address: EVE, name: 'Eve' }], outgoing: [] },
  '/api/dm': url.searchParams.get('with')
    ? { messages: [{ from: BOB, to: ME, text: 'Up for Mirelund?', at: Date.now() - 600000 }, { from: ME, to: BOB, text: 'Sure, open the world.', at: Date.now() - 300000 }] }
    : { unread: {} },
  '/api/identity': { chosen: { kind: 'gravepit', name: 'Kim' }, options: { gravepit: ['Kim', 'KimTwo'], eth: 'kim.eth', address: ME } },
})[url.pathname] || {});

const settle = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
  mkdirSync(out, { recursive: true });
  const reports = await startReports({ forward: service });
  const desktop = await startDesktop();
  try {
    mkdirSync(desktop.dataFolder, { recursive: true });
    writeFileSync(join(desktop.dataFolder, 'session.json'), JSON.stringify({ address: ME, career: ME, expiresAt: Date.now() + 86400000, token: 'review.token' }));
    launch(desktop);
    const main = await mainWindow(desktop);
    await pageReady(desktop, reports, 'main');
    const shot = async (name) => {
      await settle(800);
      await desktop.x('import', ['-window', main.id, join(out, name + '.png')]);
    };
    for (const theme of ['gravepit', 'mlg']) {
      await askPage(desktop, reports, 'main', `(() => { localStorage.setItem('vomlar.theme', '${theme}'); window.dispatchEvent(new StorageEvent('storage', { key: 'vomlar.theme', newValue: '${theme}' })); show('friends'); show('library'); return true; })()`);
      await settle(3000);
      await shot(theme + '-library');
      await askPage(desktop, reports, 'main', `(async () => { show('friends');
        for (let i = 0; i < 100 && !document.querySelector('#f-online .fr'); i++) await new Promise((r) => setTimeout(r, 100));
        document.querySelector('#f-online .fr').click(); return true; })()`);
      await shot(theme + '-friends-chat');
      await askPage(desktop, reports, 'main', `(() => { show('library'); confirmBox('Switch to Mirelund?', 'GRAVEPIT is running. Switching closes it, and anything not saved in it is lost.', 'Close GRAVEPIT and play'); return true; })()`);
      await shot(theme + '-confirm');
      await askPage(desktop, reports, 'main', 'window.confirmCancel()');
    }
    await askPage(desktop, reports, 'main', `(async () => { show('profile');
      for (let i = 0; i < 100 && !document.getElementById('p-pick'); i++) await new Promise((r) => setTimeout(r, 100));
      document.getElementById('p-pick').click(); return true; })()`);
    await shot('mlg-name-picker');
  } finally {
    await desktop.stop();
    await reports.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
