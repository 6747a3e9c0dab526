'use strict';
// The Friends view against the real vomlar-service on SQLite, with three players who signed in
// through the real hand-off: requests, presence and Join, the badge, chat between two pages,
// who sends presence, the polling timers on a fake clock, and bad answers from the service.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startPageServer, launchBrowser, openLauncher, COMPILED_API, waitUntil, scriptsReady } = require('./harness');
const { SERVICE, makeWallet, startUpstreams, startService, api, signInThroughPage, signInDirect, befriend, openAs } = require('./friends-world');

// What a player sees of the Friends view.
const friendsView = (page) => page.evaluate(() => {
  const rows = (id) => [...document.querySelectorAll('#' + id + ' .fr-row')].map((row) => {
    const join = row.querySelector('.fr-join');
    const badge = row.querySelector('.fr .badge');
    return {
      name: row.querySelector('.fr-name').textContent,
      status: row.querySelector('.fr-status').textContent,
      dot: row.querySelector('.dot').className,
      join: join ? join.title : null,
      unread: badge ? badge.textContent : null,
      current: row.querySelector('.fr').getAttribute('aria-current'),
    };
  });
  const badge = document.getElementById('friends-badge');
  return {
    on: !document.getElementById('f-on').hidden,
    online: rows('f-online'),
    offline: rows('f-offline'),
    onlineText: document.getElementById('f-online').textContent,
    offlineText: document.getElementById('f-offline').textContent,
    counts: [document.getElementById('f-on-n').textContent, document.getElementById('f-off-n').textContent],
    requests: [...document.querySelectorAll('#f-requests .f-req-text')].map((n) => n.textContent),
    pending: document.getElementById('f-pending').textContent,
    msg: document.getElementById('f-msg').textContent,
    badge: badge.hidden ? null : badge.textContent,
    chatHead: document.getElementById('chat-head').textContent,
    chatForm: !document.getElementById('chat-form').hidden,
    chatNote: document.getElementById('chat-off').hidden ? null : document.getElementById('chat-off').textContent,
    bubbles: [...document.querySelectorAll('#chat-log .bubble')].map((b) => ({ text: b.querySelector('.bubble-text').textContent, me: b.classList.contains('me') })),
    log: document.getElementById('chat-log').textContent,
  };
});

// Shows the Friends view (which refreshes at once) and waits for the list to settle on `check`.
async function refreshUntil(p, check, what) {
  let last;
  await waitUntil(async () => {
    await p.page.click('#nav-friends');
    await new Promise((r) => setTimeout(r, 150));
    last = await friendsView(p.page);
    return check(last) ? last : null;
  }, what).catch((err) => {
    throw new Error(err.message + ' (last seen: ' + JSON.stringify(last) + ')');
  });
  return last;
}

const rowOf = (state, name) => [...state.online, ...state.offline].find((r) => r.name === name);

describe('friends view on vomlar-service', { skip: !SERVICE && 'VOMLAR_SERVICE names no vomlar-service binary' }, () => {
  let upstreams;
  let service;
  let server;
  let browser;
  const alpha = makeWallet('alpha');
  const bravo = makeWallet('bravo');
  const charlie = makeWallet('charlie');
  const delta = makeWallet('delta'); // a friend who never comes online
  const CHARLIE_NAME = 'Char<b>lie</b>';

  before(async () => {
    upstreams = await startUpstreams();
    upstreams.state.roster = [
      { chain: 'robinhood', tokenId: 1, name: 'Alpha', owner: alpha.address },
      { chain: 'robinhood', tokenId: 2, name: 'Bravo', owner: bravo.address },
      { chain: 'robinhood', tokenId: 3, name: CHARLIE_NAME, owner: charlie.address },
      { chain: 'robinhood', tokenId: 4, name: 'Delta', owner: delta.address },
    ];
    service = await startService(upstreams);
    server = await startPageServer();
    browser = await launchBrowser();
    for (const player of [alpha, bravo, charlie]) player.token = await signInThroughPage(browser, service, player);
    delta.token = await signInDirect(service, delta);
    await befriend(service, alpha, bravo);
    await befriend(service, alpha, delta);
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    await service?.stop();
    await upstreams?.close();
  });

  it('sends, declines, cancels and accepts requests between two pages, with the badge counting incoming ones', async () => {
    const a = await openAs(browser, server, service, alpha);
    const c = await openAs(browser, server, service, charlie);
    try {
      await a.page.click('#nav-friends');
      // Operator names match without case; the name is trimmed.
      const typed = CHARLIE_NAME.toLowerCase();
      await a.page.fill('#f-add', '  ' + typed + '  ');
      await a.page.click('#f-add-go');
      await waitUntil(async () => (await friendsView(a.page)).msg === 'Request sent to ' + typed + '.', 'the request message');
      let seen = await friendsView(a.page);
      assert.equal(await a.page.inputValue('#f-add'), '');
      assert.match(seen.pending, /^Sent requests/);
      assert.ok(seen.pending.includes(CHARLIE_NAME), seen.pending);
      assert.equal(await a.page.locator('#f-pending b').count(), 0, 'a name is text, never markup');

      seen = await refreshUntil(c, (s) => s.requests.length === 1, 'the incoming request');
      assert.deepEqual(seen.requests, ['Alpha wants to be friends']);
      assert.equal(seen.badge, '1');
      await c.page.click('#f-requests button:has-text("Decline")');
      await waitUntil(async () => (await friendsView(c.page)).requests.length === 0, 'the declined request to go');
      assert.equal((await friendsView(c.page)).badge, null);
      seen = await refreshUntil(a, (s) => s.pending === '', 'the sent request to go after the decline');

      // Asked again, then taken back by the asker.
      await a.page.fill('#f-add', CHARLIE_NAME);
      await a.page.click('#f-add-go');
      await waitUntil(async () => (await friendsView(a.page)).pending.includes(CHARLIE_NAME), 'the second request');
      await a.page.click('#f-pending button:has-text("Cancel")');
      await waitUntil(async () => (await friendsView(a.page)).pending === '', 'the cancelled request to go');
      seen = await refreshUntil(c, (s) => s.requests.length === 0 && s.badge === null, 'no request left for charlie');

      // Asked a third time and accepted: both lists show the other.
      await a.page.fill('#f-add', CHARLIE_NAME);
      await a.page.click('#f-add-go');
      seen = await refreshUntil(c, (s) => s.requests.length === 1, 'the third request');
      await c.page.click('#f-requests button:has-text("Accept")');
      seen = await waitUntil(async () => {
        const s = await friendsView(c.page);
        return rowOf(s, 'Alpha') ? s : null;
      }, 'Alpha among charlie\'s friends');
      assert.equal(seen.badge, null);
      seen = await refreshUntil(a, (s) => rowOf(s, CHARLIE_NAME), 'charlie among alpha\'s friends');
      assert.equal(seen.pending, '');

      // Refusals show the service's reason and keep the typed name.
      for (const [typed, reason] of [
        ['Bravo', 'You are already friends with Bravo.'],
        ['nobody-here', 'No player goes by nobody-here.'],
        ['Alpha', 'That is you.'],
      ]) {
        await a.page.fill('#f-add', typed);
        await a.page.click('#f-add-go');
        await waitUntil(async () => (await friendsView(a.page)).msg === reason, reason);
        assert.equal(await a.page.inputValue('#f-add'), typed);
      }
      // An empty or blank name sends nothing.
      const before = a.log.filter((e) => e.body && e.body.action === 'request').length;
      await a.page.fill('#f-add', '    ');
      await a.page.click('#f-add-go');
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(a.log.filter((e) => e.body && e.body.action === 'request').length, before);
      // The name box holds at most 40 characters however they are typed.
      await a.page.fill('#f-add', '');
      await a.page.type('#f-add', 'x'.repeat(45));
      assert.equal((await a.page.inputValue('#f-add')).length, 40);
      assert.deepEqual([...a.problems, ...c.problems], []);
    } finally {
      await a.close();
      await c.close();
    }
  });

  it('shows a friend\'s presence in the flagship game and in launcher games, and joins through launch', async () => {
    const a = await openAs(browser, server, service, alpha);
    try {
      const cases = [
        [{ app: 'gravepit', state: 'match', mode: 'dom', map: 'Harbor', joinable: true, code: 'ABC123' },
          'Playing GRAVEPIT · Domination · Harbor', 'dot dot-playing', "Join Bravo's match", { game: 'gravepit', join: 'ABC123' }],
        [{ app: 'gravepit', state: 'match', mode: 'sd', map: 'Docks', joinable: false, code: 'PRV999' },
          'Playing GRAVEPIT · Search & Destroy · Docks · Private', 'dot dot-playing', null],
        [{ app: 'gravepit', state: 'match', mode: 'zzz', joinable: true, code: 'ZZZ111' },
          'Playing GRAVEPIT · zzz', 'dot dot-playing', "Join Bravo's match", { game: 'gravepit', join: 'ZZZ111' }],
        [{ app: 'gravepit', state: 'match', joinable: true, code: 'NOMODE' }, 'Playing GRAVEPIT · In a match', 'dot dot-playing', "Join Bravo's match"],
        [{ app: 'gravepit', state: 'menu' }, 'Playing GRAVEPIT · In the menu', 'dot dot-playing', null],
        [{ app: 'vomlar', game: 'mirelund', room: 'mire-1234' }, 'Playing Mirelund · Open world', 'dot dot-playing', "Join Bravo's world",
          { game: 'mirelund', join: 'mire-1234' }],
        [{ app: 'vomlar', game: 'smallfries', room: 'fries_55' }, 'Playing Small Fries · Lobby open', 'dot dot-playing', "Join Bravo's lobby",
          { game: 'smallfries', join: 'fries_55' }],
        [{ app: 'vomlar', game: 'squadron', room: 'squad-77' }, 'Playing Squadron · Squad open', 'dot dot-playing', "Join Bravo's squad"],
        [{ app: 'vomlar', game: 'smashroyale', room: 'smash-1' }, 'Playing Super Smash Royale · Lobby open', 'dot dot-playing', "Join Bravo's lobby"],
        [{ app: 'vomlar', game: 'terra', room: '' }, 'Playing Terra Rift', 'dot dot-playing', null],
        [{ app: 'vomlar', game: '', room: '' }, 'Online in VOMLAR', 'dot dot-on', null],
      ];
      for (const [presence, status, dot, join, played] of cases) {
        // Posted straight to the service with Bravo's session, as the flagship game (or Bravo's launcher) does.
        const beat = await api(service, '/friends', { token: bravo.token, body: { action: 'presence', ...presence } });
        assert.equal(beat.status, 200, beat.text);
        const seen = await refreshUntil(a, (s) => rowOf(s, 'Bravo') && rowOf(s, 'Bravo').status === status, status);
        const row = rowOf(seen, 'Bravo');
        assert.deepEqual({ dot: row.dot, join: row.join, online: seen.online.includes(row) }, { dot, join, online: true }, status);
        if (played) {
          const before = (await a.calls('play')).length;
          await a.page.click('#f-online .fr-join');
          await waitUntil(async () => (await a.calls('play')).length === before + 1, 'the join to call play');
          const call = (await a.calls('play')).at(-1);
          assert.deepEqual(call.args, { ...played, replace: false, name: 'Alpha' });
          await waitUntil(async () => (await friendsView(a.page)).msg === '', 'the joining message to clear');
        }
      }

      // A failing launch says which game could not open.
      await a.answer('play', { reject: 'no window' });
      await api(service, '/friends', { token: bravo.token, body: { action: 'presence', app: 'vomlar', game: 'mirelund', room: 'mire-1234' } });
      await refreshUntil(a, (s) => rowOf(s, 'Bravo').status === 'Playing Mirelund · Open world', 'mirelund again');
      await a.page.click('#f-online .fr-join');
      await waitUntil(async () => (await friendsView(a.page)).msg === 'Could not open Mirelund.', 'the failed join message');

      // With another game running, Join asks first; Cancel leaves it running and calls nothing.
      await a.answer('play', { value: null });
      await a.answer('games_open', { value: ['terra'] });
      const plays = (await a.calls('play')).length;
      await a.page.click('#f-online .fr-join');
      await a.page.waitForSelector('#confirm:not([hidden])');
      assert.equal(await a.page.textContent('#confirm-title'), 'Switch to Mirelund?');
      await a.page.click('#confirm-no');
      await waitUntil(async () => (await friendsView(a.page)).msg === '', 'the message to clear after Cancel');
      assert.equal((await a.calls('play')).length, plays);
      assert.deepEqual(a.problems, []);
    } finally {
      await a.close();
    }
  });

  it('carries a room from one launcher page through presence to the friend\'s Join, up to 96 characters', async () => {
    for (const room of ['room-from-page', 'r'.repeat(48) + '_' + 'Z9'.repeat(23) + '-']) {
      assert.ok(room.length <= 96);
      const b = await openAs(browser, server, service, bravo, { answers: { games_open: { value: ['mirelund'] }, game_rooms: { value: { mirelund: room, squadron: 'other-room' } } } });
      const a = await openAs(browser, server, service, alpha);
      try {
        await waitUntil(() => b.log.some((e) => e.body && e.body.action === 'presence' && e.body.room === room), 'bravo\'s beat');
        const beat = b.log.find((e) => e.body && e.body.action === 'presence');
        assert.deepEqual(beat.body, { action: 'presence', app: 'vomlar', game: 'mirelund', room });
        await waitUntil(() => beat.status, 'the service\'s answer to the beat');
        assert.equal(beat.status, 200, 'the service took a ' + room.length + '-character room: ' + beat.answer);
        await refreshUntil(a, (s) => rowOf(s, 'Bravo') && rowOf(s, 'Bravo').join === "Join Bravo's world", 'the join for a ' + room.length + '-character room');
        await a.page.click('#f-online .fr-join');
        await waitUntil(async () => (await a.calls('play')).length === 1, 'play');
        assert.deepEqual((await a.calls('play'))[0].args, { game: 'mirelund', join: room, replace: false, name: 'Alpha' });
      } finally {
        await a.close();
        await b.close();
      }
    }
  });

  it('sends presence from the main window only, never while the flagship game is open, and an empty game in web mode', async () => {
    const presenceBeats = (log) => log.filter((e) => e.method === 'POST' && e.path === '/friends' && e.body.action === 'presence');
    const listReads = (log) => log.filter((e) => e.method === 'GET' && e.path === '/friends');

    // The flagship game open beside another: the main window only reads the list.
    const flagship = await openAs(browser, server, service, bravo, { answers: { games_open: { value: ['mirelund', 'gravepit'] }, game_rooms: { value: { mirelund: 'abcd1234' } } } });
    await flagship.page.click('#nav-friends');
    // The second read may be the list's own 15 s refresh: wait past one whole period of it.
    await waitUntil(() => listReads(flagship.log).length >= 2, 'list reads', 30000);
    assert.equal(presenceBeats(flagship.log).length, 0);
    assert.equal((await flagship.calls('game_rooms')).length, 0);
    await flagship.close();

    // games_open failing counts as no game: a plain launcher beat.
    const failing = await openAs(browser, server, service, bravo, { answers: { games_open: { reject: 'boom' } } });
    await waitUntil(() => presenceBeats(failing.log).length >= 1, 'a beat');
    assert.deepEqual(presenceBeats(failing.log)[0].body, { action: 'presence', app: 'vomlar', game: '', room: '' });
    await failing.close();

    // The overlay never sends presence, shown or not.
    const overlay = await openAs(browser, server, service, bravo, { mode: 'overlay', answers: { games_open: { value: ['mirelund'] } } });
    await overlay.emit('vomlar://overlay-shown', 'mirelund');
    await waitUntil(() => listReads(overlay.log).length >= 1, 'the overlay\'s list read');
    await overlay.page.click('#nav-social');
    await overlay.page.click('#nav-friends');
    await waitUntil(() => listReads(overlay.log).length >= 2, 'a second list read');
    assert.equal(presenceBeats(overlay.log).length, 0);
    assert.equal(await overlay.page.evaluate(() => view), 'friends');
    assert.equal((await friendsView(overlay.page)).on, true);
    assert.deepEqual(overlay.problems, []);
    await overlay.close();

    // Web mode: the page served by the service itself beats as "online in the launcher" and shows
    // no Join buttons, even for a joinable friend.
    await api(service, '/friends', { token: bravo.token, body: { action: 'presence', app: 'gravepit', state: 'match', mode: 'ffa', joinable: true, code: 'WEB123' } });
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript(([token, address]) => {
      localStorage.setItem('vomlar.session', JSON.stringify({ token, address, exp: Date.now() + 3600e3 }));
    }, [alpha.token, alpha.address]);
    const web = await context.newPage();
    const errors = [];
    const webBeats = [];
    web.on('pageerror', (e) => errors.push(e.message));
    web.on('request', (r) => {
      if (r.method() === 'POST' && r.url().endsWith('/api/friends')) webBeats.push(JSON.parse(r.postData()));
    });
    await web.goto(service.origin + '/app/');
    await scriptsReady(web);
    await web.click('#nav-friends');
    const seen = await waitUntil(async () => {
      const s = await friendsView(web);
      return rowOf(s, 'Bravo') && rowOf(s, 'Bravo').status === 'Playing GRAVEPIT · Free-for-All' ? s : null;
    }, 'bravo in web mode');
    assert.equal(rowOf(seen, 'Bravo').join, null);
    assert.equal(await web.locator('.fr-join').count(), 0);
    assert.deepEqual(webBeats[0], { action: 'presence', app: 'vomlar', game: '', room: '' });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('chats between two pages: unread counts on the badge and the row, cleared once the chat has loaded', async () => {
    const a = await openAs(browser, server, service, alpha);
    const b = await openAs(browser, server, service, bravo);
    try {
      // Both main windows beat, so each sees the other online.
      await refreshUntil(a, (s) => rowOf(s, 'Bravo') && rowOf(s, 'Bravo').status === 'Online in VOMLAR', 'bravo online');
      await a.page.click('#f-online .fr');
      let seen = await waitUntil(async () => {
        const s = await friendsView(a.page);
        return s.chatForm && s.log ? s : null;
      }, 'the chat loaded');
      assert.equal(rowOf(seen, 'Bravo').current, 'true');
      assert.equal(await a.page.evaluate(() => document.activeElement.id), 'chat-in');
      assert.equal(seen.log, 'No messages yet. Say hi.');
      assert.equal(seen.chatHead, 'BravoOnline in VOMLAR');

      const hostile = '<img src=x onerror="window.__owned=1"> <b>hi</b> & bye';
      await a.page.fill('#chat-in', '   ' + hostile + '   ');
      await a.page.click('#chat-go');
      await waitUntil(async () => (await friendsView(a.page)).bubbles.length === 1, 'the sent message');
      seen = await friendsView(a.page);
      assert.deepEqual(seen.bubbles, [{ text: hostile, me: true }]);
      assert.equal(await a.page.inputValue('#chat-in'), '');
      assert.equal(await a.page.locator('#chat-log img, #chat-log b').count(), 0);
      assert.match(await a.page.textContent('#chat-log .bubble-at'), /^\d\d:\d\d/);

      // A blank message sends nothing.
      const sent = () => a.log.filter((e) => e.method === 'POST' && e.path === '/dm').length;
      const before = sent();
      await a.page.fill('#chat-in', '     ');
      await a.page.click('#chat-go');
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(sent(), before);

      // Over 500 characters (say pasted past the box's limit) the service refuses; the text stays.
      assert.equal(await a.page.getAttribute('#chat-in', 'maxlength'), '500');
      await a.page.evaluate(() => { document.getElementById('chat-in').value = 'y'.repeat(501); });
      await a.page.click('#chat-go');
      await waitUntil(async () => (await friendsView(a.page)).chatNote, 'the refusal under the chat');
      assert.match((await friendsView(a.page)).chatNote, /text/i);
      assert.equal((await a.page.inputValue('#chat-in')).length, 501);
      assert.equal(await a.page.isDisabled('#chat-go'), false);

      // Bravo's page counts the unread message on the row and the navigation badge.
      seen = await refreshUntil(b, (s) => s.badge === '1', 'bravo\'s badge');
      assert.equal(rowOf(seen, 'Alpha').unread, '1');
      await b.page.click('#f-online .fr');
      await waitUntil(async () => (await friendsView(b.page)).bubbles.length === 1, 'bravo\'s chat');
      seen = await friendsView(b.page);
      assert.deepEqual(seen.bubbles, [{ text: hostile, me: false }]);
      assert.equal(seen.badge, null);
      assert.equal(rowOf(seen, 'Alpha').unread, null);
      assert.deepEqual((await api(service, '/dm', { token: bravo.token })).json.unread, {});

      // Bravo answers; Alpha's open chat shows it at the next 3-second reload.
      await b.page.fill('#chat-in', 'line one');
      await b.page.press('#chat-in', 'Enter');
      await waitUntil(async () => (await friendsView(a.page)).bubbles.length === 2, 'the answer in alpha\'s chat', 10000);
      assert.deepEqual((await friendsView(a.page)).bubbles[1], { text: 'line one', me: false });

      // An offline friend: no form, a note instead.
      await a.page.click('#f-offline .fr:has-text("Delta")');
      await waitUntil(async () => (await friendsView(a.page)).chatNote, 'the offline note');
      seen = await friendsView(a.page);
      assert.equal(seen.chatForm, false);
      assert.equal(seen.chatNote, 'Delta is offline. You can text friends while they are online.');
      assert.equal(seen.chatHead, 'DeltaOffline');
      assert.deepEqual([...a.problems, ...b.problems], []);
    } finally {
      await a.close();
      await b.close();
    }
  });

  it('drops a chat answer that arrives after another chat was opened', async () => {
    let release;
    const held = new Promise((r) => { release = r; });
    const a = await openAs(browser, server, service, alpha, {
      hold: (e) => (e.path.startsWith('/dm?with=' + encodeURIComponent(bravo.address)) ? held : undefined),
    });
    try {
      await refreshUntil(a, (s) => rowOf(s, 'Bravo') && rowOf(s, 'Delta'), 'both friends');
      await a.page.click(`.fr:has-text("Bravo")`);
      await waitUntil(() => a.log.some((e) => e.path.startsWith('/dm?with=' + encodeURIComponent(bravo.address))), 'bravo\'s chat request');
      await a.page.click(`.fr:has-text("Delta")`);
      await waitUntil(async () => (await friendsView(a.page)).log === 'No messages yet. Say hi.', 'delta\'s empty chat');
      release();
      await new Promise((r) => setTimeout(r, 500));
      const seen = await friendsView(a.page);
      assert.equal(seen.log, 'No messages yet. Say hi.');
      assert.equal(seen.chatHead, 'DeltaOffline');
      assert.deepEqual(a.problems, []);
    } finally {
      release();
      await a.close();
    }
  });

  it('polls the list every 15 s on screen and 45 s off it, the chat every 3 s, and nothing in a hidden overlay', async () => {
    const reads = (log) => log.filter((e) => e.path === '/friends').length;
    const chats = (log) => log.filter((e) => e.path.startsWith('/dm?with=')).length;
    const settle = () => new Promise((r) => setTimeout(r, 300));
    // The installed clock also moves with real time, so each check leaves a few seconds' margin.
    const a = await openAs(browser, server, service, alpha, { clock: Date.now() });
    try {
      await waitUntil(() => reads(a.log) === 1, 'the first refresh at load');
      await a.page.clock.runFor(38000);
      await settle();
      assert.equal(reads(a.log), 1, 'nothing within 38 s off the Friends view');
      await a.page.clock.runFor(8000);
      await waitUntil(() => reads(a.log) === 2, 'the 45-second tick');
      // A refresh runs to its end (list, then unread counts) before another may start.
      await waitUntil(() => a.log.filter((e) => e.path === '/dm').length === 2, 'the tick\'s unread counts');
      await settle();

      await a.page.click('#nav-friends'); // refreshes at once and restarts the timer
      await waitUntil(() => reads(a.log) === 3, 'the refresh on showing the view');
      await a.page.clock.runFor(10000);
      await settle();
      assert.equal(reads(a.log), 3, 'nothing within 10 s');
      await a.page.clock.runFor(6000);
      await waitUntil(() => reads(a.log) === 4, 'the 15-second tick');
      await a.page.clock.runFor(15000);
      await waitUntil(() => reads(a.log) === 5, 'the next 15-second tick');

      await a.page.click('.fr:has-text("Bravo")');
      // At least one: the installed clock also moves with real time, so on a loaded machine the
      // first 3-second reload may already have come by the time this looks.
      await waitUntil(() => chats(a.log) >= 1, 'the chat load');
      await a.page.clock.runFor(3000);
      await waitUntil(() => chats(a.log) >= 2, 'the 3-second chat reload');
      const afterTwo = chats(a.log);
      await a.page.clock.runFor(6000);
      await waitUntil(() => chats(a.log) >= afterTwo + 2, 'two more chat reloads');
      assert.ok(chats(a.log) <= afterTwo + 3);
      await a.page.click('#nav-library');
      const left = chats(a.log);
      await a.page.clock.runFor(9000);
      await settle();
      assert.equal(chats(a.log), left, 'no chat reloads off screen');
    } finally {
      await a.close();
    }

    const o = await openAs(browser, server, service, alpha, { mode: 'overlay', clock: Date.now() });
    try {
      await o.page.clock.runFor(120000);
      await settle();
      assert.equal(reads(o.log) + o.log.filter((e) => e.path.startsWith('/dm')).length, 0, 'a hidden overlay polls nothing');
      await o.emit('vomlar://overlay-shown', 'mirelund');
      await waitUntil(() => reads(o.log) === 1, 'the refresh when shown');
      await o.page.clock.runFor(16000);
      await waitUntil(() => reads(o.log) === 2, 'the 15-second tick while shown');
      await o.emit('vomlar://overlay-hidden');
      await o.page.clock.runFor(120000);
      await settle();
      assert.equal(reads(o.log), 2, 'no ticks once hidden');
      assert.deepEqual(o.problems, []);
    } finally {
      await o.close();
    }
  });

  it('forgets the list and the chat at sign-out and shows the signed-out text', async () => {
    const a = await openAs(browser, server, service, alpha);
    try {
      await refreshUntil(a, (s) => rowOf(s, 'Bravo'), 'the list');
      await a.page.click('.fr:has-text("Bravo")');
      await a.page.click('#logout-btn');
      await a.page.click('#nav-friends');
      const seen = await friendsView(a.page);
      assert.equal(seen.on, false);
      assert.equal(await a.page.isVisible('#f-off'), true);
      assert.equal(seen.badge, null);
      assert.equal(seen.online.length + seen.offline.length, 0);
    } finally {
      await a.close();
    }
  });
});

// Bad answers from a scripted service: each a clear message or a silent retry, never a page error
// and never markup from data.
describe('friends view with a misbehaving service', () => {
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

  const ME = '0x' + '1'.repeat(40);
  const F1 = '0x' + 'a'.repeat(40);
  const F2 = '0x' + 'b'.repeat(40);

  async function open(script) {
    const p = await openLauncher(browser, server, { answers: { session: { value: { address: ME, token: 't.sig' } }, games_open: { value: [] } } });
    const seen = [];
    await p.page.route(COMPILED_API + '/**', async (route) => {
      const req = route.request();
      const path = new URL(req.url()).pathname.replace(/^\/api/, '') + new URL(req.url()).search;
      seen.push({ method: req.method(), path, body: req.postData() });
      const answer = await script(path, req.method(), req.postData() ? JSON.parse(req.postData()) : null);
      if (answer === 'drop') return route.abort('connectionfailed');
      await route.fulfill({ status: answer.status || 200, contentType: typeof answer.body === 'string' ? 'text/plain' : 'application/json',
        body: typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body) });
    });
    return { ...p, seen };
  }

  it('keeps the last list through a service that is down, answers 500 or non-JSON, and says so for actions', async () => {
    let mode = 'good';
    const good = { friends: [{ address: F1, vomlarName: 'Kept', presence: { app: 'vomlar', game: '', room: '' } }], incoming: [], outgoing: [] };
    const p = await open(async (path, method, body) => {
      if (path === '/dm') return { body: { unread: {} } };
      if (mode === 'good') return { body: good };
      if (mode === 'down') return 'drop';
      if (mode === '500') return { status: 500, body: 'Internal trouble' };
      if (mode === 'text') return { body: 'not json at all' };
      if (mode === 'refuse') return { status: 403, body: { error: 'Not today.' } };
      return { body: {} };
    });
    await p.page.click('#nav-friends');
    await waitUntil(async () => rowOf(await friendsView(p.page), 'Kept'), 'the first list');
    for (const [m, message] of [
      ['down', 'Could not reach the GRAVEPIT server.'],
      ['500', 'The GRAVEPIT server said no (500)'],
      ['text', null],
      ['refuse', 'Not today.'],
    ]) {
      mode = m;
      const before = p.seen.length;
      await p.page.click('#nav-friends');
      await waitUntil(() => p.seen.length > before, 'a refresh in mode ' + m);
      await new Promise((r) => setTimeout(r, 200));
      const seen = await friendsView(p.page);
      assert.deepEqual(seen.online.map((r) => r.name), ['Kept'], 'the list stays in mode ' + m);
      if (message) {
        await p.page.fill('#f-add', 'Someone');
        await p.page.click('#f-add-go');
        await waitUntil(async () => (await friendsView(p.page)).msg === message, message);
        assert.equal(await p.page.inputValue('#f-add'), 'Someone');
      }
    }
    assert.deepEqual(p.problems, []);
    await p.context.close();
  });

  it('copes with friend records of missing or wrong-typed fields and shows names as text', async () => {
    const hostile = '<img src=x onerror="window.__owned=1">';
    const p = await open(async (path) => {
      if (path === '/dm') return { body: { unread: { [F1]: 2, [F2]: 'many', nobody: -3 } } };
      return {
        body: {
          friends: [
            null,
            'text',
            { address: 42, vomlarName: 'No address' },
            { address: F1, vomlarName: hostile, name: ['x'], presence: 'online' },
            { address: F2, vomlarName: { a: 1 }, name: 7, presence: { app: 5, game: null, room: 9, joinable: 'yes', code: 12 } },
          ],
          incoming: [{ address: ME.replace('1', '2'), name: '<b>bold</b>' }, { name: 'no address' }],
          outgoing: 'none',
        },
      };
    });
    await p.page.click('#nav-friends');
    const seen = await waitUntil(async () => {
      const s = await friendsView(p.page);
      return s.offline.length + s.online.length === 2 && s.badge === '3' ? s : null;
    }, 'two rows and the unread counts');
    assert.deepEqual(seen.offline.map((r) => [r.name, r.status, r.unread]), [[hostile, 'Offline', '2']]);
    assert.deepEqual(seen.online.map((r) => [r.name, r.status, r.join]), [['0xbbbb…bbbb', 'Playing GRAVEPIT · In the menu', null]]);
    assert.deepEqual(seen.requests, ['<b>bold</b> wants to be friends']);
    // Two unread plus one request; the other counts are not numbers.
    assert.equal(await p.page.locator('#view-friends img, #view-friends b').count(), 0);
    assert.equal(await p.page.evaluate(() => window.__owned), undefined);
    assert.deepEqual(p.problems, []);
    await p.context.close();
  });
});
