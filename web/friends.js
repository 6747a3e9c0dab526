'use strict';
// The Friends view: the player's friends with what they are doing, friend requests, direct
// messages, and Join into a friend's room or match. The main window also sends the player's
// presence with each list refresh (one request does both).

// The flagship game's mode codes as players know them.
const MODES = {
  ffa: 'mode.ffa',
  dom: 'mode.dom',
  sd: 'mode.sd',
  sab: 'mode.sab',
  ctf: 'mode.ctf',
  sgl: 'mode.sgl',
  wes: 'mode.wes',
  opz: 'mode.opz',
  dr: 'mode.dr',
  hng: 'mode.hng',
};

// What a joinable room is called per launcher game; every other game has a "world".
const ROOM_KIND = { smallfries: 'lobby', squadron: 'squad', smashroyale: 'lobby' };

(() => {
  const LIST_ON_SCREEN_MS = 15000;
  const LIST_OFF_SCREEN_MS = 45000;
  const CHAT_EVERY_MS = 3000;
  const ROOM_OPEN = { lobby: 'presence.lobby-open', squad: 'presence.squad-open', world: 'presence.open-world' };

  let snapshot = null; // the last friends answer, cleaned; null until the first one
  let unread = {}; // friend address -> unread messages
  let chatWith = null; // address of the friend whose chat is open
  let busy = false; // a list refresh is running
  let again = false; // the session changed during a refresh: run another when it ends
  let listTimer = 0;
  let chatLoads = 0; // numbers the chat loads, so an older answer never overwrites a newer one
  let chatDrawn = 0;
  let chatShown = ''; // what the log holds, so an unchanged reload leaves the reader's place alone
  let sendError = ''; // why the last message could not be sent, shown under the open chat
  let chatList = []; // the messages the log holds, so a reload only appends what is new
  const acting = new Set(); // addresses whose request, accept, decline or cancel is on its way
  let knownRequests = null; // addresses of incoming requests already seen; null before the first list
  let hinted = false; // a push hint asked for the next refresh: compare it with the list before
  let heardMessages = []; // message hints waiting for the refresh that names their senders

  const text = (v) => (typeof v === 'string' ? v : '');

  // Service calls: JSON in and out with the player's token. An answer that is not JSON reads as {}.
  async function call(method, path, body) {
    const init = { method, headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token } };
    if (body !== undefined) init.body = JSON.stringify(body);
    let res;
    try {
      res = await fetch(API + path, init);
    } catch (err) {
      throw new Error('Could not reach the GRAVEPIT server.');
    }
    let data = {};
    try {
      data = await res.json();
    } catch (err) {
      data = {};
    }
    if (!data || typeof data !== 'object' || Array.isArray(data)) data = {};
    if (!res.ok) {
      throw new Error(text(data.error) || t('friends.server-said-no', { status: String(res.status) }));
    }
    return data;
  }

  // Records from the service are checked field by field: a wrong type reads as missing.
  function cleanPresence(p) {
    if (!p || typeof p !== 'object' || Array.isArray(p)) return null;
    return {
      app: text(p.app),
      game: text(p.game),
      room: text(p.room),
      state: text(p.state),
      mode: text(p.mode),
      map: text(p.map),
      joinable: p.joinable === true,
      code: text(p.code),
    };
  }

  function cleanPeople(list, withPresence) {
    if (!Array.isArray(list)) return [];
    const out = [];
    for (const r of list) {
      if (!r || typeof r !== 'object' || !text(r.address)) continue;
      out.push({
        address: r.address,
        vomlarName: text(r.vomlarName),
        name: text(r.name),
        presence: withPresence ? cleanPresence(r.presence) : null,
      });
    }
    return out;
  }

  // An answer without a friends list is no snapshot at all; the last one stays on screen.
  function takeSnapshot(answer) {
    if (!Array.isArray(answer.friends)) return;
    snapshot = {
      friends: cleanPeople(answer.friends, true),
      incoming: cleanPeople(answer.incoming, false),
      outgoing: cleanPeople(answer.outgoing, false),
    };
  }

  function nameOf(person) {
    return person.vomlarName || person.name || short(person.address);
  }

  function findFriend(address) {
    return snapshot ? snapshot.friends.find((f) => f.address === address) || null : null;
  }

  function inLauncherGame(p) {
    return p.app === 'vomlar' && !!GAMES[p.game];
  }

  function roomKind(key) {
    return ROOM_KIND[key] || 'world';
  }

  function statusOf(p) {
    if (!p) return t('presence.offline');
    if (p.app === 'vomlar') {
      if (!GAMES[p.game]) return t('presence.online-in-vomlar');
      return t('presence.playing', { game: GAMES[p.game].name }) + (p.room ? ' · ' + t(ROOM_OPEN[roomKind(p.game)]) : '');
    }
    if (p.state === 'match') {
      let line = t('presence.playing', { game: 'GRAVEPIT' }) + ' · ' + (p.mode ? (MODES[p.mode] ? t(MODES[p.mode]) : p.mode) : t('presence.in-a-match'));
      if (p.map) line += ' · ' + p.map;
      if (!p.joinable) line += ' · ' + t('presence.private');
      return line;
    }
    return t('presence.playing', { game: 'GRAVEPIT' }) + ' · ' + t('presence.in-the-menu');
  }

  // Where Join takes the player: a friend's room in a launcher game, or a public flagship match.
  function joinTarget(p) {
    if (!p) return null;
    if (p.app === 'vomlar' && p.room && GAMES[p.game]) return { game: p.game, code: p.room, kind: roomKind(p.game) };
    if (p.joinable && p.code) return { game: 'gravepit', code: p.code, kind: '' };
    return null;
  }

  // `name`, when given, sits isolated between `message` and `after`.
  function setMsg(message, name, after) {
    if (name === undefined) $('f-msg').textContent = message;
    else namedLine($('f-msg'), message, name, after || '');
  }

  async function join(friend) {
    const target = joinTarget(friend.presence);
    if (!target) return;
    setMsg(t('friends.joining-before'), nameOf(friend), t('friends.joining-after'));
    try {
      await launch(target.game, target.code);
      setMsg('');
    } catch (err) {
      setMsg(t('friends.could-not-open', { game: GAMES[target.game].name }));
    }
  }

  // ---- Drawing ------------------------------------------------------------------------------

  function friendRow(friend) {
    const p = friend.presence;
    const name = nameOf(friend);
    const row = el('div', 'fr-row');
    const button = el('button', 'fr');
    button.type = 'button';
    button.dataset.focus = 'chat:' + friend.address;
    if (chatWith === friend.address) button.setAttribute('aria-current', 'true');
    const dot = el('span', 'dot' + (!p ? '' : p.app === 'vomlar' && !inLauncherGame(p) ? ' dot-on' : ' dot-playing'));
    const who = el('span', 'fr-who');
    who.append(userText('span', 'fr-name', name), el('span', 'fr-status', statusOf(p)));
    button.append(dot, who);
    const count = unread[friend.address] || 0;
    if (count > 0) {
      const badge = el('span', 'badge', String(count));
      badge.title = t('friends.unread', { count });
      button.append(badge);
    }
    button.addEventListener('click', () => openChat(friend.address));
    row.append(button);

    const target = joinTarget(p);
    if (target && !WEB) {
      const go = el('button', 'fr-join', t('friends.join'));
      go.type = 'button';
      go.dataset.focus = 'join:' + friend.address;
      go.title = t('friends.join-title', { name, kind: target.kind || 'match' });
      go.addEventListener('click', () => join(friend));
      row.append(go);
    }
    return row;
  }

  // A button that answers a request. While one of the person's answers is on its way, it stays
  // focusable but answers nothing, so a quick second press never sends a second answer.
  function answerButton(person, action, label, cls) {
    const button = el('button', cls, label);
    button.type = 'button';
    button.dataset.focus = action + ':' + person.address;
    if (acting.has(person.address)) button.setAttribute('aria-disabled', 'true');
    button.addEventListener('click', () => {
      if (acting.has(person.address)) return;
      answer(person.address, { action, target: person.address });
    });
    return button;
  }

  function requestBox(person) {
    const box = el('div', 'f-req');
    box.append(namedLine(el('div', 'f-req-text'), t('friends.wants-before'), nameOf(person), t('friends.wants-after')));
    const buttons = el('div', 'f-req-go');
    buttons.append(answerButton(person, 'accept', t('friends.accept'), ''), answerButton(person, 'decline', t('friends.decline'), 'quiet'));
    box.append(buttons);
    return box;
  }

  function pendingRow(person) {
    const row = el('div', 'f-sent');
    row.append(userText('span', 'f-sent-name', nameOf(person)));
    const cancel = answerButton(person, 'cancel', t('common.cancel'), 'quiet');
    cancel.title = t('friends.cancel-request', { name: nameOf(person) });
    row.append(cancel);
    return row;
  }

  async function answer(address, body) {
    acting.add(address);
    drawList();
    try {
      await act(body);
    } finally {
      acting.delete(address);
      drawList();
    }
  }

  function drawBadge() {
    let count = snapshot ? snapshot.incoming.length : 0;
    for (const n of Object.values(unread)) count += n;
    const badge = $('friends-badge');
    badge.textContent = count > 0 ? String(count) : '';
    badge.hidden = count === 0;
    // The number alone says nothing to a screen reader: the section's name carries it ("Friends, 2 new").
    $('friends-new').textContent = count > 0 ? t('friends.new-count', { count }) : '';
  }

  // A request that arrived since the last list is said aloud; those already there at sign-in are not.
  function announceRequests() {
    const now = snapshot.incoming.map((p) => p.address);
    if (knownRequests) {
      for (const person of snapshot.incoming) {
        if (!knownRequests.has(person.address)) announce(t('friends.wants', { name: nameOf(person) }));
      }
    }
    knownRequests = new Set(now);
  }

  function drawList() {
    const signedIn = !!(wallet && token);
    $('f-off').hidden = signedIn;
    $('f-on').hidden = !signedIn;
    if (!signedIn) {
      // Nothing of the last player stays in the page, shown or not.
      for (const id of ['f-online', 'f-offline', 'f-requests', 'f-pending', 'chat-log', 'chat-head']) $(id).replaceChildren();
      $('f-on-n').textContent = '';
      $('f-off-n').textContent = '';
      drawBadge();
      return;
    }
    // Keep the keyboard's place: the rows are rebuilt, so focus moves to the same control's new button.
    const focused = document.activeElement;
    const focusKey = focused && focused.dataset && focused.closest('#f-on') ? focused.dataset.focus : null;

    const friends = snapshot ? snapshot.friends : [];
    const online = friends.filter((f) => f.presence);
    const offline = friends.filter((f) => !f.presence);
    $('f-on-n').textContent = snapshot ? '· ' + fmtNum(online.length) : '';
    $('f-off-n').textContent = snapshot ? '· ' + fmtNum(offline.length) : '';

    const onList = $('f-online');
    onList.replaceChildren(...online.map(friendRow));
    if (snapshot && !online.length) onList.append(el('p', 'note', t('friends.none-online')));

    const offList = $('f-offline');
    offList.replaceChildren(...offline.map(friendRow));
    if (snapshot && !offline.length) {
      offList.append(el('p', 'note', friends.length ? t('friends.everyone-online') : t('friends.none-yet')));
    }

    $('f-requests').replaceChildren(...(snapshot ? snapshot.incoming.map(requestBox) : []));
    const pending = $('f-pending');
    pending.replaceChildren();
    if (snapshot && snapshot.outgoing.length) {
      pending.append(el('h3', '', t('friends.sent-requests')), ...snapshot.outgoing.map(pendingRow));
    }

    drawBadge();
    drawChatHead();
    if (focusKey) restoreFocus(focusKey);
  }

  // The same control if it is still there; after an accept, the new friend's row; else the add box.
  function restoreFocus(key) {
    const find = (k) => $('f-on').querySelector('[data-focus="' + CSS.escape(k) + '"]');
    const address = key.slice(key.indexOf(':') + 1);
    const target = find(key) || find('chat:' + address) || $('f-add');
    if (document.activeElement !== target) target.focus({ preventScroll: true });
  }

  function drawChatHead() {
    const head = $('chat-head');
    const form = $('chat-form');
    const note = $('chat-off');
    const friend = chatWith ? findFriend(chatWith) : null;
    $('f-on').classList.toggle('chat-open', !!chatWith);
    head.replaceChildren();
    if (!friend) {
      head.append(el('p', 'note', t('chat.pick-friend')));
      form.hidden = true;
      note.hidden = true;
      $('chat-log').hidden = true;
      return;
    }
    head.append(userText('div', 'chat-name', nameOf(friend)), el('div', 'chat-status', statusOf(friend.presence)));
    $('chat-log').hidden = false;
    form.hidden = !friend.presence;
    if (sendError) {
      note.textContent = sendError;
      note.hidden = false;
    } else if (!friend.presence) {
      namedLine(note, t('chat.offline-before'), nameOf(friend), t('chat.offline-after'));
      note.hidden = false;
    } else {
      note.textContent = '';
      note.hidden = true;
    }
  }

  const clock = (at) => fmtTime(at);

  function bubble(m) {
    const mine = typeof m.from === 'string' && m.from.toLowerCase() === wallet;
    const node = el('div', 'bubble' + (mine ? ' me' : ''));
    node.append(userText('div', 'bubble-text', text(m.text)));
    if (typeof m.at === 'number' && Number.isFinite(m.at)) {
      const at = el('time', null, clock(m.at));
      at.dateTime = new Date(m.at).toISOString();
      const line = el('div', 'bubble-at');
      line.append(at);
      node.append(line);
    }
    return node;
  }

  const messageKey = (m) => JSON.stringify([m.from, m.text, m.at]);

  // The log is a live region: messages that follow the ones on screen are appended, so a screen
  // reader says only the new ones; any other change redraws the log.
  function drawMessages(messages) {
    const log = $('chat-log');
    const list = Array.isArray(messages) ? messages.filter((m) => m && typeof m === 'object') : [];
    const shown = JSON.stringify(list.map(messageKey));
    if (shown === chatShown && log.childNodes.length) return;
    chatShown = shown;
    const follows = chatList.length > 0 && list.length > chatList.length && chatList.every((m, i) => messageKey(m) === messageKey(list[i]));
    if (follows && log.querySelector('.bubble')) {
      log.append(...list.slice(chatList.length).map(bubble));
    } else {
      log.replaceChildren(...list.map(bubble));
      if (!list.length) log.append(el('p', 'note chat-empty', t('chat.empty')));
    }
    chatList = list;
    log.scrollTop = log.scrollHeight;
  }

  // ---- Talking to the service ---------------------------------------------------------------

  // What the main window says the player is doing; null when this window sends no presence.
  async function presenceBeat() {
    if (OVERLAY) return null;
    if (WEB) return { game: '', room: '' };
    let open = [];
    try {
      const answer = await shellCall('games_open');
      if (Array.isArray(answer)) open = answer.filter((k) => typeof k === 'string');
    } catch (err) {
      open = [];
    }
    // The flagship game reports what the player does in it; the launcher must not overwrite that.
    if (open.includes('gravepit')) return null;
    const key = open.find((k) => GAMES[k]) || '';
    let room = '';
    if (key) {
      try {
        const rooms = await shellCall('game_rooms');
        if (rooms && typeof rooms[key] === 'string') room = rooms[key];
      } catch (err) {
        room = '';
      }
    }
    return { game: key, room };
  }

  async function refresh() {
    if (!wallet || !token) return;
    if (busy) return;
    busy = true;
    const session = token;
    const noticing = hinted;
    hinted = false;
    try {
      const beat = await presenceBeat();
      if (token !== session) return;
      const answer = beat
        ? await call('POST', '/friends', { action: 'presence', app: 'vomlar', game: beat.game, room: beat.room })
        : await call('GET', '/friends');
      if (token !== session) return;
      const before = snapshot;
      takeSnapshot(answer);
      if (snapshot) announceRequests();
      drawList();
      if (noticing) noticeChanges(before);
      const dm = await call('GET', '/dm');
      if (token !== session) return;
      unread = {};
      if (dm.unread && typeof dm.unread === 'object') {
        for (const [address, n] of Object.entries(dm.unread)) {
          if (typeof n === 'number' && n > 0) unread[address] = Math.floor(n);
        }
      }
      drawList();
    } catch (err) {
      // A passing loss of connection: the last list stays and the next tick tries again.
      if (noticing && token === session) hinted = true;
    } finally {
      busy = false;
      if (again) {
        again = false;
        refresh();
      }
    }
  }

  // The overlay polls only while it is on screen; the main window always.
  const active = () => !OVERLAY || overlayVisible;

  function scheduleList() {
    clearTimeout(listTimer);
    listTimer = setTimeout(
      () => {
        if (active()) refresh();
        scheduleList();
      },
      view === 'friends' ? LIST_ON_SCREEN_MS : LIST_OFF_SCREEN_MS
    );
  }

  async function act(body) {
    setMsg('');
    const session = token;
    try {
      const answer = await call('POST', '/friends', body);
      if (token !== session) return true;
      takeSnapshot(answer);
      drawList();
      return true;
    } catch (err) {
      if (token === session) setMsg(err.message);
      return false;
    }
  }

  function openChat(address) {
    // The chat already open keeps its draft; only the keyboard moves to it.
    if (chatWith === address) {
      const friend = findFriend(address);
      if (friend && friend.presence) $('chat-in').focus();
      return;
    }
    chatWith = address;
    chatShown = '';
    chatList = [];
    sendError = '';
    $('chat-log').replaceChildren();
    $('chat-in').value = '';
    drawList();
    loadChat();
    const friend = findFriend(address);
    if (friend && friend.presence) $('chat-in').focus();
  }

  async function loadChat() {
    const address = chatWith;
    if (!address || !wallet || !token) return;
    const session = token;
    const number = ++chatLoads;
    let answer;
    try {
      answer = await call('GET', '/dm?with=' + encodeURIComponent(address));
    } catch (err) {
      return;
    }
    // Another chat was opened, the player changed, or a newer load already drew: drop this one.
    if (chatWith !== address || token !== session || number < chatDrawn) return;
    chatDrawn = number;
    drawMessages(answer.messages);
    if (unread[address]) {
      delete unread[address];
      drawList();
    }
  }

  async function send(e) {
    e.preventDefault();
    const input = $('chat-in');
    const go = $('chat-go');
    const message = input.value.trim();
    const to = chatWith;
    if (!message || !to || go.disabled) return;
    go.disabled = true;
    try {
      await call('POST', '/dm', { to, text: message });
      sendError = '';
      if (chatWith === to) input.value = '';
      drawChatHead();
      await loadChat();
    } catch (err) {
      if (chatWith === to) {
        sendError = err.message;
        drawChatHead();
        announce(sendError);
      }
    } finally {
      go.disabled = false;
    }
  }

  async function addFriend(e) {
    e.preventDefault();
    const input = $('f-add');
    const go = $('f-add-go');
    const name = input.value.trim();
    if (!name || go.disabled) return;
    go.disabled = true;
    try {
      await act({ action: 'request', target: name });
      if (!$('f-msg').textContent) {
        input.value = '';
        setMsg(t('friends.request-sent-before'), name, t('friends.request-sent-after'));
      }
    } finally {
      go.disabled = false;
    }
  }

  // ---- Push hints and desktop notifications -------------------------------------------------

  // A hint does what the timers would do, at once and through the same refresh; a hint that
  // arrives while one runs asks for one more right after, so no change is missed.
  function refreshSoon() {
    hinted = true;
    if (busy) again = true;
    else if (active()) refresh();
  }

  onHint('message', (hint) => {
    const from = text(hint.from).toLowerCase();
    if (!from) return;
    // Kept only until the next list names the sender; a flood while the service is unreachable stays bounded.
    if (!OVERLAY) heardMessages = [...heardMessages, { from, text: text(hint.text) }].slice(-20);
    if (chatWith === from && active()) loadChat();
    refreshSoon();
  });
  for (const kind of ['request', 'friends', 'presence']) onHint(kind, refreshSoon);
  // A new stream, or a service that lost hints: catch up on everything once.
  for (const kind of ['ready', 'resync']) {
    onHint(kind, () => {
      refreshSoon();
      if (chatWith && active()) loadChat();
    });
  }

  // Whether the player is looking at this page: its window in front and the page shown.
  const pageInFront = () => document.visibilityState === 'visible' && document.hasFocus();

  // Only the main window picks what deserves a notification, so the overlay and the main window
  // never raise one change twice. The native side decides whether the launcher is in front.
  function noticeChanges(before) {
    if (OVERLAY || !snapshot) return;
    const messages = heardMessages;
    heardMessages = [];
    for (const m of messages) {
      if (m.from === chatWith && view === 'friends' && pageInFront()) continue;
      const friend = findFriend(m.from);
      notify('message', m.from, friend ? nameOf(friend) : short(m.from), m.text);
    }
    if (!before) return;
    const known = new Set(before.incoming.map((p) => p.address));
    for (const person of snapshot.incoming) {
      if (!known.has(person.address)) notify('request', person.address, nameOf(person), t('friends.wants', { name: nameOf(person) }));
    }
    for (const friend of snapshot.friends) {
      const was = before.friends.find((f) => f.address === friend.address);
      if (!was || joinTarget(was.presence) || !joinTarget(friend.presence)) continue;
      notify('match', friend.address, nameOf(friend), statusOf(friend.presence));
    }
  }

  const WEB_NOTICE_GAP_MS = 60000;
  const webNoticed = new Map(); // friend address -> when the browser last showed one

  function notify(kind, friend, title, body) {
    if (SHELL) {
      shellCall('notify', { kind, friend, title, body }).catch(() => {});
      return;
    }
    // Web mode: the browser's own notifications, once the player allowed them in Settings.
    if (typeof webNotificationsOn !== 'function' || !webNotificationsOn() || pageInFront()) return;
    const last = webNoticed.get(friend);
    if (last !== undefined && Date.now() - last < WEB_NOTICE_GAP_MS) return;
    try {
      const shown = new Notification(title, { body, tag: 'friend-' + friend });
      webNoticed.set(friend, Date.now());
      shown.onclick = () => {
        window.focus();
        shown.close();
        openFromNotice(kind, friend);
      };
    } catch (err) {
      // A browser that refuses (permission taken back) shows nothing.
    }
  }

  // A click on a notification: the chat, the request, or the friend's match.
  function openFromNotice(kind, address) {
    if (!wallet || !token) return;
    show('friends');
    if (kind === 'message') {
      openChat(address);
      return;
    }
    if (kind === 'request') {
      const accept = $('f-requests').querySelector('[data-focus="' + CSS.escape('accept:' + address) + '"]');
      (accept || $('f-add')).focus();
      return;
    }
    const friend = findFriend(address);
    if (kind === 'match' && friend) join(friend);
  }

  if (SHELL && !OVERLAY) {
    shellListen('vomlar://notification', (e) => {
      const p = e && e.payload && typeof e.payload === 'object' ? e.payload : {};
      openFromNotice(text(p.kind), text(p.friend));
    });
  }

  // ---- Wiring -------------------------------------------------------------------------------

  // The overlay's panel has no room for the view's heading; screen readers still find it.
  if (OVERLAY) $('f-title').classList.add('vh');
  $('f-add-form').addEventListener('submit', addFriend);
  $('chat-form').addEventListener('submit', send);

  window.onOverlayShown = () => {
    refresh();
    loadChat();
  };

  viewHooks.push((v) => {
    if (v !== 'friends') return;
    drawList();
    refresh();
    scheduleList();
  });

  sessionHooks.push(() => {
    snapshot = null;
    knownRequests = null;
    hinted = false;
    heardMessages = [];
    unread = {};
    chatWith = null;
    chatShown = '';
    chatList = [];
    sendError = '';
    setMsg('');
    $('chat-log').replaceChildren();
    drawList();
    if (busy) again = true;
    else if (active()) refresh();
  });

  setInterval(() => {
    if (view === 'friends' && active() && chatWith) loadChat();
  }, CHAT_EVERY_MS);

  drawList();
  if (active()) refresh();
  scheduleList();
})();
