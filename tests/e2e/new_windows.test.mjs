// Every way a page asks for a new window, from every kind of window, lands where the rules say:
// the main and overlay windows hand http(s) addresses to the default browser and open nothing;
// game and program windows open a window of the program only when the page asked for a size.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktop, waitFor, listWindows } from './lib/desktop.mjs';
import { launch, mainWindow, startReports, callAsPage, evaluate, pageReady } from './lib/launcher.mjs';
import { startFixtureSites, FRAME_HOST, PORT } from './games/fixture-sites.mjs';

let reports;
let sites;
before(async () => {
  reports = await startReports();
  sites = await startFixtureSites();
});
after(async () => {
  await sites.close();
  await reports.close();
});

// Each request, as the page script that makes it for the address `url`. A sized window gets a
// name of its own: a later window.open with the same name from a related window would navigate
// the first one instead of opening another.
const REQUESTS = {
  'link _blank': (url) => `const a = document.createElement('a'); a.href = ${url}; a.target = '_blank';
    document.body.appendChild(a); a.click(); a.remove();`,
  'window.open(url)': (url) => `window.open(${url});`,
  "window.open(url, '_blank', 'noopener')": (url) => `window.open(${url}, '_blank', 'noopener');`,
  "window.open(url, name, 'width=600,height=700')": (url) => `window.open(${url}, 'sized ' + ${url}, 'width=600,height=700');`,
  'form target=_blank': (url) => `const f = document.createElement('form'); f.action = ${url}; f.method = 'get';
    f.target = '_blank'; document.body.appendChild(f); f.submit(); f.remove();`,
};

// Where each request lands, by the window's new-window rule.
const BROWSER_RULE = Object.fromEntries(Object.keys(REQUESTS).map((r) => [r, 'browser']));
const POPUP_RULE = { ...BROWSER_RULE, "window.open(url, name, 'width=600,height=700')": 'window' };
const CASES = [
  { from: 'main', rule: BROWSER_RULE },
  { from: 'overlay', rule: BROWSER_RULE },
  { from: 'game-tanuki', rule: POPUP_RULE },
  { from: 'popup-1', rule: POPUP_RULE },
];

const ask = (desktop, label, command, args) => callAsPage(desktop, reports, label, command, args);

test('new-window requests from each kind of window land where its rule says', async () => {
  const desktop = await startDesktop();
  try {
    launch(desktop);
    await mainWindow(desktop);
    await pageReady(desktop, reports, 'main');

    // A game window, the overlay over it, and a program window the game opened.
    assert.equal((await ask(desktop, 'main', 'play', { game: 'tanuki' })).value, null);
    await sites.report((r) => r.kind === 'document' && r.where === 'top' && r.host === `127.0.0.9:${PORT}`, 'the game page');
    assert.equal((await ask(desktop, 'main', 'toggle_overlay')).value, null);
    await pageReady(desktop, reports, 'overlay');
    await evaluate(desktop, 'game-tanuki', `window.open('https://${FRAME_HOST}:${PORT}/titled/program', 'p', 'width=500,height=400')`);
    const program = await waitFor(async () => (await listWindows(desktop)).find((w) => w.title === 'program'),
      { what: 'the program window, titled by its page' });
    assert.deepEqual([program.width, program.height], [500, 400]);

    const outcomes = [];
    for (const { from, rule } of CASES) {
      for (const [request, script] of Object.entries(REQUESTS)) {
        const title = `nw-${outcomes.length}`;
        const url = `https://${FRAME_HOST}:${PORT}/titled/${title}`;
        await evaluate(desktop, from, `(() => { ${script(JSON.stringify(url))} })()`);
        outcomes.push({ from, request, title, url, expected: rule[request] });
      }
    }

    // Every request has landed once it is in the browser or in a window of its own.
    const landed = async () => {
      const titles = (await listWindows(desktop)).map((w) => w.title);
      const opened = desktop.openedUrls();
      return outcomes.map((o) => ({
        from: o.from,
        request: o.request,
        landed: [
          ...(opened.some((u) => u === o.url || u.startsWith(o.url + '?')) ? ['browser'] : []),
          ...(titles.includes(o.title) ? ['window'] : []),
        ].join('+') || 'nowhere',
      }));
    };
    const expected = outcomes.map((o) => ({ from: o.from, request: o.request, landed: o.expected }));
    await waitFor(async () => (await landed()).every((l) => l.landed !== 'nowhere'), { what: 'every request to land', timeout: 30000 })
      .catch(() => {});
    // A little longer, so a request that lands twice is seen doing so.
    await new Promise((r) => setTimeout(r, 1500));
    assert.deepEqual(await landed(), expected);

    // The sized ones are windows of the program with the size asked for.
    for (const o of outcomes.filter((x) => x.expected === 'window')) {
      const w = (await listWindows(desktop)).find((x) => x.title === o.title);
      assert.deepEqual([w.width, w.height], [600, 700], o.from);
    }
  } finally {
    await desktop.stop();
  }
});
