'use strict';
// What a screen reader hears and where the keyboard stays: live regions that are in the
// accessibility tree before their first message, the chat as a log that gains only new messages,
// polite announcements (a new request, a failed send, a failed feed, the connect code), the
// Friends badge with a name, and the focus kept on request buttons across a list redraw.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { BOB, EVE, ME, worldSuite, newWorld, shownFor, waitUntil } = require('./a11y-world');

// The accessibility tree as Chromium builds it, through the DevTools protocol.
async function liveRegions(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  const ids = {};
  for (const id of ['upd', 'f-msg', 'p-msg', 'addr-msg', 'announce', 'chat-log']) {
    const dom = await cdp.send('DOM.getDocument', { depth: 0 });
    const found = await cdp.send('DOM.querySelector', { nodeId: dom.root.nodeId, selector: '#' + id });
    const { node } = await cdp.send('DOM.describeNode', { nodeId: found.nodeId });
    const ax = nodes.find((n) => n.backendDOMNodeId === node.backendNodeId);
    const live = ax && (ax.properties || []).find((p) => p.name === 'live');
    ids[id] = ax && !ax.ignored ? (live ? live.value.value : 'not live') : 'not in the tree';
  }
  await cdp.detach();
  return ids;
}

const announced = (page) => page.evaluate(() => [...document.querySelectorAll('#announce p')].map((p) => p.textContent));

describe('announcements and focus', () => {
  const suite = worldSuite();

  it('keeps every status region in the accessibility tree while it is empty', async () => {
    const launcher = await suite.open();
    try {
      // Each region sits in a view that is on screen when it speaks; the update strip always is.
      await launcher.page.evaluate(() => show('profile'));
      await shownFor(launcher.page, '#p-pick');
      const profile = await liveRegions(launcher.page);
      await launcher.page.evaluate(() => show('friends'));
      await shownFor(launcher.page, '#f-online .fr');
      const friends = await liveRegions(launcher.page);
      assert.deepEqual(
        { upd: profile.upd, 'p-msg': profile['p-msg'], announce: profile.announce, 'f-msg': friends['f-msg'] },
        { upd: 'polite', 'p-msg': 'polite', announce: 'polite', 'f-msg': 'polite' }
      );
      assert.equal(await launcher.page.textContent('#upd'), '');
    } finally {
      await launcher.context.close();
    }
  });

  it('appends a new chat message to the log, leaving the messages already read in place', async () => {
    const launcher = await suite.open();
    const { page, world } = launcher;
    try {
      await page.evaluate(() => show('friends'));
      await shownFor(page, '#f-online .fr');
      await page.click(`[data-focus="chat:${BOB}"]`);
      await shownFor(page, '#chat-log .bubble');
      assert.equal(await page.getAttribute('#chat-log', 'role'), 'log');
      await page.evaluate(() => { document.querySelector('#chat-log .bubble').dataset.seen = 'yes'; });
      world.messages.push({ from: BOB, to: ME, text: 'Portal is open.', at: Date.now() });
      await waitUntil(() => page.evaluate(() => document.querySelectorAll('#chat-log .bubble').length === 3), 'the new message', 20000);
      const log = await page.evaluate(() => [...document.querySelectorAll('#chat-log .bubble')].map((b) => [b.querySelector('.bubble-text').textContent, b.dataset.seen || '']));
      assert.deepEqual(log, [['Up for Mirelund?', 'yes'], ['Sure, open the world.', ''], ['Portal is open.', '']]);
    } finally {
      await launcher.context.close();
    }
  });

  it('announces a new friend request, a failed send, a failed feed and the connect code', async () => {
    const world = newWorld();
    world.incoming = [];
    world.failFeed = true;
    const launcher = await suite.open({ world });
    const { page } = launcher;
    try {
      await page.evaluate(() => show('friends'));
      await shownFor(page, '#f-online .fr');
      assert.deepEqual(await announced(page), []);
      world.incoming = [{ address: EVE, name: 'Eve' }];
      await page.evaluate(() => show('friends')); // the next refresh
      // The list's own 15 s poll brings it if the refresh above met one already on its way.
      await waitUntil(async () => (await announced(page)).includes('Eve wants to be friends'), 'the request announced', 30000);
      // The badge carries its meaning in the section's name.
      assert.equal(await page.evaluate(() => document.getElementById('nav-friends').textContent), 'Friends1, 1 new');
      assert.equal(await page.getAttribute('#friends-badge', 'aria-hidden'), 'true');

      world.failSend = true;
      await page.click(`[data-focus="chat:${BOB}"]`);
      await page.fill('#chat-in', 'hello?');
      await page.press('#chat-in', 'Enter');
      await waitUntil(async () => (await announced(page)).includes('The message could not be sent.'), 'the failed send announced');

      await page.evaluate(() => show('social'));
      await waitUntil(async () => (await announced(page)).includes('Could not load the feed. Check your connection and press Refresh.'), 'the failed feed announced');

      await page.evaluate(() => { window.open = () => null; logOut(); });
      await page.click('#wallet-btn');
      await shownFor(page, '#connect-code');
      const code = await page.textContent('#connect-code');
      assert.match(code, /^[0-9A-F]{4}-[0-9A-F]{4}$/);
      assert.deepEqual((await announced(page)).slice(-1), ['Connect code ' + code]);
    } finally {
      await launcher.context.close();
    }
  });

  it('keeps the focus on Accept, Decline and Cancel across a list redraw', async () => {
    const launcher = await suite.open();
    const { page } = launcher;
    try {
      await page.evaluate(() => show('friends'));
      await shownFor(page, '#f-requests button');
      for (const key of ['accept:' + EVE, 'decline:' + EVE, 'cancel:' + EVE, 'join:' + BOB]) {
        await page.focus(`[data-focus="${key}"]`);
        const before = await page.evaluateHandle(() => document.activeElement);
        // The 15 s refresh redraws every row.
        await page.evaluate(() => show('friends'));
        await waitUntil(() => page.evaluate((b) => document.activeElement !== b, before), 'the redraw of ' + key);
        assert.equal(await page.evaluate(() => document.activeElement.dataset.focus), key);
      }
    } finally {
      await launcher.context.close();
    }
  });
});
