'use strict';
// Names and messages that players write are shown isolated from the page's own words, so that
// right-to-left or formatting characters cannot reorder a line; a board marks each name with its
// kind, as the Profile view does, so that one kind of name cannot pass for another.
const { it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startPageServer, launchBrowser, openLauncher, COMPILED_API } = require('./harness');

const ME = '0x' + 'a'.repeat(40);
const BOB = '0x' + 'b'.repeat(40);
const CAT = '0x' + 'c'.repeat(40);
const DAN = '0x' + 'd'.repeat(40);
// A right-to-left override: laid out unisolated, the page's words after it would read backwards.
const BOB_NAME = 'Bob\u202e gnimoc';

let server;
let browser;
before(async () => {
  server = await startPageServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

// A signed-in desktop page whose service answers `answers(method, path, body)` (undefined: 404; an
// object with `status` and `body`: that answer).
async function openWith(answers) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.route(COMPILED_API + '/**', async (route) => {
    const req = route.request();
    const url = new URL(req.url());
    const got = answers(req.method(), url.pathname.replace(/^\/api/, '') + url.search, JSON.parse(req.postData() || 'null'));
    const answer = got && 'status' in got ? got : { status: got ? 200 : 404, body: got || { error: 'Not found' } };
    await route.fulfill({ status: answer.status, contentType: 'application/json', body: JSON.stringify(answer.body) });
  });
  const opened = await openLauncher(browser, server, { context, answers: { session: { value: { address: ME, token: 'tk', career: ME } } } });
  await opened.page.evaluate(() => {
    // Each element holding a player's text, and whether it is isolated there: a <bdi>, or an
    // element of its own with dir="auto".
    window.__isolation = (selector) =>
      [...document.querySelectorAll(selector)].map((node) => [node.textContent, node.localName === 'bdi' || node.getAttribute('dir') === 'auto']);
  });
  return opened;
}

it('friends, requests, chat and the message lines show names and messages isolated', async () => {
  const friends = {
    friends: [{ address: BOB, name: BOB_NAME, presence: null }],
    incoming: [{ address: CAT, name: 'Cat\u202e olleh' }],
    outgoing: [{ address: DAN, name: 'Dan\u2067' }],
  };
  const { page, context, problems } = await openWith((method, path, body) => {
    if (path === '/friends' && !(body && body.action === 'request')) return friends;
    if (path === '/friends') {
      return { status: 409, body: { error: 'Two players go by Sam. Add the one you mean by their wallet address.' } };
    }
    if (path === '/dm') return { unread: {} };
    if (path.startsWith('/dm?with=')) return { messages: [{ from: BOB, text: 'hi \u202e ereht', at: 1 }] };
    return undefined;
  });
  await page.evaluate(() => show('friends'));
  await page.waitForSelector('.fr-name');
  await page.click('.fr');
  await page.waitForSelector('.bubble-text');
  const iso = (selector) => page.evaluate((s) => window.__isolation(s), selector);
  assert.deepEqual(await iso('.fr-name'), [[BOB_NAME, true]]);
  assert.deepEqual(await iso('.f-req-text bdi'), [['Cat\u202e olleh', true]]);
  assert.equal(await page.textContent('.f-req-text'), 'Cat\u202e olleh wants to be friends');
  assert.deepEqual(await iso('.f-sent-name'), [['Dan\u2067', true]]);
  assert.deepEqual(await iso('.chat-name'), [[BOB_NAME, true]]);
  assert.deepEqual(await iso('#chat-off bdi'), [[BOB_NAME, true]]);
  assert.equal(await page.textContent('#chat-off'), BOB_NAME + ' is offline. You can text friends while they are online.');
  assert.deepEqual(await iso('.bubble-text'), [['hi \u202e ereht', true]]);

  // A name two players share: the service's own words, as it sent them, in the message line.
  await page.fill('#f-add', 'Sam');
  await page.click('#f-add-go');
  await page.waitForFunction(() => document.getElementById('f-msg').textContent !== '');
  assert.equal(await page.textContent('#f-msg'), 'Two players go by Sam. Add the one you mean by their wallet address.');
  assert.deepEqual(problems, []);
  await context.close();
});

it('the profile and the wallet button show the chosen name isolated', async () => {
  const { page, context } = await openWith((method, path) =>
    path === '/identity' ? { chosen: { kind: 'eth', name: 'evil\u202e.eth' }, options: { gravepit: [], eth: 'evil\u202e.eth', address: ME } } : undefined);
  await page.evaluate(() => show('profile'));
  await page.waitForFunction(() => displayName === 'evil\u202e.eth');
  assert.deepEqual(await page.evaluate(() => window.__isolation('#p-name, #wallet-btn, .namepick .pn-name')), [
    ['evil\u202e.eth', true],
    ['evil\u202e.eth', true],
    ['evil\u202e.eth', true],
  ]);
  await context.close();
});

it('a board marks each name with its kind, isolated, and shows no mark where the service sends no kind', async () => {
  const rows = [
    { rank: 1, name: 'alice.eth', nameKind: 'eth', score: 900, games: 2 },
    { rank: 2, name: 'alice', nameKind: 'gravepit', score: 800, games: 1 },
    { rank: 3, name: 'alice.ron', nameKind: 'ron', score: 700, games: 1 },
    { rank: 4, name: 'alice.crypto', nameKind: 'ud', score: 600, games: 1 },
    { rank: 5, name: '0xabcd…1234', nameKind: 'address', score: 500, games: 1, me: true },
    { rank: 6, name: 'old\u202e service', score: 400, games: 1 },
    { rank: 7, name: 'odd', nameKind: 'gravepit.eth', score: 300, games: 1 },
  ];
  const { page, context, problems } = await openWith((method, path) =>
    path.startsWith('/scores?game=tanuki') ? { top: rows, me: { rank: 5, score: 500, games: 1, nameKind: 'address' } } : undefined);
  await page.evaluate(() => {
    setGame('tanuki');
    tab('highscores');
  });
  await page.waitForSelector('#hs-board tbody tr');
  const board = await page.evaluate(() =>
    [...document.querySelectorAll('#hs-board tbody tr')].map((tr) => {
      const cell = tr.cells[1];
      const mark = cell.querySelector('.pn-mark');
      const name = cell.querySelector('bdi');
      return {
        text: cell.textContent,
        name: name && name.textContent,
        mark: mark && [mark.getAttribute('role'), mark.getAttribute('aria-label'), getComputedStyle(mark, '::before').content, !!mark.querySelector('img')],
      };
    }));
  assert.deepEqual(board, [
    { text: 'alice.eth', name: 'alice.eth', mark: ['img', 'ENS (.eth)', '"ENS"', false] },
    { text: 'alice', name: 'alice', mark: ['img', 'GRAVEPIT name', 'none', true] },
    { text: 'alice.ron', name: 'alice.ron', mark: ['img', 'Ronin Name Service (.ron)', 'none', true] },
    { text: 'alice.crypto', name: 'alice.crypto', mark: ['img', 'Unstoppable Domains', '"UD"', false] },
    { text: '0xabcd…1234', name: '0xabcd…1234', mark: ['img', 'Wallet address', '"0x"', false] },
    { text: 'old\u202e service', name: 'old\u202e service', mark: null },
    { text: 'odd', name: 'odd', mark: null },
  ]);
  if (process.env.VOMLAR_SHOTS) await page.screenshot({ path: require('node:path').join(process.env.VOMLAR_SHOTS, 'board-name-kinds.png') });
  assert.deepEqual(problems, []);
  await context.close();
});
