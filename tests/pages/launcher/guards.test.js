'use strict';
// Guards against faults a player met: the hidden overlay fetching the feed, a quick second Accept
// answering a request twice, and opening the open chat throwing the draft away. (The controller's A
// on a control that B has just hidden is in the controller suite, on its frame-by-frame clock.)
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { EVE, worldSuite, newWorld, shownFor, waitUntil } = require('./a11y-world');
const { pauseClock } = require('./harness');

const MINUTE = 60e3;

describe('page guards', () => {
  const suite = worldSuite();

  it('the Social view fetches nothing while the overlay is hidden over a game, and catches up when shown', async () => {
    const launcher = await suite.open({ mode: 'overlay', clock: Date.UTC(2026, 5, 15, 12) });
    const { page, world } = launcher;
    const feeds = () => world.requests.filter((r) => r.path === '/social').length;
    try {
      await launcher.emit('vomlar://overlay-shown', 'mirelund');
      await page.evaluate(() => show('social'));
      await shownFor(page, '#social-feed .post');
      assert.equal(feeds(), 1);
      // Shown, the overlay refreshes every five minutes like the main window.
      await page.clock.runFor(5 * MINUTE + 1000);
      await waitUntil(() => feeds() === 2, 'the five-minute refresh while shown');

      await launcher.emit('vomlar://overlay-hidden');
      await page.clock.runFor(16 * MINUTE);
      // A request sent after the ticks reaches the stand-in after any the ticks sent.
      await page.evaluate(() => fetch(API + '/marker').catch(() => {}));
      await waitUntil(() => world.requests.some((r) => r.path === '/marker'), 'the marker request');
      assert.equal(feeds(), 2, 'no feed request while the overlay is hidden');

      await launcher.emit('vomlar://overlay-shown', 'mirelund');
      await page.evaluate(() => show('social'));
      await waitUntil(() => feeds() === 3, 'the stale feed reloaded when the view is back');
    } finally {
      await launcher.context.close();
    }
  });

  it('a quick second press of Accept sends one answer, keeps the focus and shows no error', async () => {
    const world = newWorld();
    let release;
    const held = new Promise((r) => { release = r; });
    const answers = [];
    world.friendsAnswer = async (req, body) => {
      if (req.method() !== 'POST') return null;
      const asked = JSON.parse(req.postData());
      if (asked.action !== 'accept') return null;
      answers.push(asked);
      if (answers.length > 1) return { status: 400, body: { error: 'There is no friend request from that player.' } };
      await held;
      world.incoming = [];
      return { status: 200, body: { ...body, incoming: [], friends: [...body.friends, { address: EVE, name: 'Eve', presence: null }] } };
    };
    const launcher = await suite.open({ world });
    const { page } = launcher;
    try {
      await page.evaluate(() => show('friends'));
      await shownFor(page, '#f-requests button');
      const accept = page.locator('#f-requests button', { hasText: 'Accept' });
      await accept.focus();
      await page.keyboard.press('Enter');
      await waitUntil(() => answers.length === 1, 'the accept request');
      // While the answer is on its way a second press, by key or by pointer, sends nothing.
      await page.keyboard.press('Enter');
      await accept.dispatchEvent('click');
      const whileWaiting = await page.evaluate(() => [...document.querySelectorAll('#f-requests button')].map((b) => b.getAttribute('aria-disabled')));
      release();
      await waitUntil(() => page.evaluate(() => !document.querySelector('#f-requests button')), 'the request to go');
      assert.equal(answers.length, 1);
      assert.equal(await page.textContent('#f-msg'), '');
      // The buttons said they were busy.
      assert.deepEqual(whileWaiting, ['true', 'true']);
      // The focus follows the request to the new friend's row.
      assert.equal(await page.evaluate(() => document.activeElement.dataset.focus), 'chat:' + EVE);
    } finally {
      await launcher.context.close();
    }
  });

  it('opening the chat that is already open keeps the draft and the focus', async () => {
    const launcher = await suite.open({ clock: Date.UTC(2026, 5, 15, 12) });
    const { page, world } = launcher;
    // Everything the page has sent so far has reached the stand-in once a later request has.
    let markers = 0;
    const settled = async () => {
      const marker = '/marker' + ++markers;
      await page.evaluate((m) => fetch(API + m).catch(() => {}), marker);
      await waitUntil(() => world.requests.some((r) => r.path === marker), 'the marker request');
    };
    const loads = () => world.requests.filter((r) => r.path.startsWith('/dm?with=')).length;
    try {
      await page.evaluate(() => show('friends'));
      await shownFor(page, '#f-online .fr');
      const bob = page.locator('#f-online .fr').first();
      await bob.click();
      await shownFor(page, '#chat-log .bubble');
      await page.fill('#chat-in', 'see you in the');
      // The open chat reloads every few seconds; held still, only the click could load it.
      await pauseClock(page);
      await settled();
      const before = loads();
      await bob.click();
      assert.equal(await page.inputValue('#chat-in'), 'see you in the');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'chat-in');
      assert.equal(await page.locator('#chat-log .bubble').count(), 2, 'the log is not cleared');
      await settled();
      assert.equal(loads(), before);
    } finally {
      await launcher.context.close();
    }
  });
});
