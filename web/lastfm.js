'use strict';
// Last.fm: the Settings box that links the player's Last.fm account (the link and the API secret
// live on the service), and scrobbling of the games played in the launcher. The launcher cannot
// see what a game plays, so a game's music goes up as the game itself: its name as artist and
// album, "Soundtrack" as the track. Only the main window scrobbles; GRAVEPIT scrobbles its own.
// Whether the link is up is shared by the launcher's windows (`lastfmLink`): a link made from the
// overlay starts the main window's scrobbling at once.

(() => {
  const TRACK = 'Soundtrack';
  const NOW_AFTER = 5000;
  const NOW_EVERY = 270000;
  const STRETCH = 240000;
  const LEFTOVER = 120000;
  const CHECK_EVERY_MS = 15000;

  let configured = false;
  let asking = false; // this window started a connection and waits for Last.fm's token
  let error = '';
  let busy = false; // a press of the button is being carried out
  let generation = 0; // bumped by every sign-in and sign-out; older answers are dropped

  // Per game being listened to: `from` (start of the listen not yet scrobbled), `now` (when
  // now-playing last went, 0 for never) and `seen` (when the game was first seen open).
  const listens = new Map();
  let checking = false;

  const signedIn = () => !!(wallet && token);
  const linked = () => !!(lastfmLink && lastfmLink.linked);

  function draw() {
    $('s-lastfm-box').hidden = !(SHELL && signedIn() && configured);
    const status = $('s-lastfm-status');
    status.textContent = linked() ? t('lastfm.connected-as', { user: lastfmLink.user }) : asking ? t('lastfm.waiting') : t('settings.lastfm-not-connected');
    status.classList.toggle('on', linked());
    const button = $('s-lastfm');
    button.textContent = linked() ? t('w-on.disconnect') : t('settings.connect-lastfm');
    button.disabled = busy;
    const note = $('s-lastfm-note');
    note.textContent = error;
    note.hidden = !error;
  }

  function unlinked() {
    shareLastfm({ linked: false, user: '' });
  }

  // Network failures answer null; a POST's JSON is read whatever its status.
  async function post(body) {
    if (!signedIn()) return null;
    try {
      const res = await fetch(API + '/lastfm', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
        body: JSON.stringify(body),
      });
      const answer = await res.json();
      return answer && typeof answer === 'object' ? answer : null;
    } catch (err) {
      return null;
    }
  }

  async function refresh() {
    generation++;
    if (!signedIn()) {
      configured = false;
      draw();
      return;
    }
    const asked = generation;
    try {
      const res = await fetch(API + '/lastfm', { headers: { Authorization: 'Bearer ' + token } });
      if (res.ok) {
        const answer = await res.json();
        if (asked === generation && answer && typeof answer === 'object') {
          configured = answer.configured === true;
          await shareLastfm({ linked: answer.linked === true, user: typeof answer.user === 'string' ? answer.user : '' });
        }
      }
    } catch (err) {
      // What the box showed stays.
    }
    if (asked === generation) draw();
  }

  async function press() {
    if (busy) return;
    busy = true;
    error = '';
    draw();
    try {
      if (linked()) {
        await post({ action: 'unlink' });
        await shareLastfm({ linked: false, user: '' });
        return;
      }
      const answer = await post({ action: 'start' });
      if (!answer || typeof answer.url !== 'string' || !answer.url) {
        error = answer && typeof answer.error === 'string' && answer.error ? answer.error : t('lastfm.unreachable');
        return;
      }
      asking = true;
      draw();
      if (OVERLAY) closeOverlay();
      try {
        await shellCall('connect_lastfm', { url: answer.url });
      } catch (err) {
        asking = false;
        error = err && err.message ? err.message : String(err);
      }
    } finally {
      busy = false;
      draw();
    }
  }

  // Last.fm's callback can be announced twice; the first clears `asking` and the second is ignored,
  // as is a token in any window that did not start the connection.
  async function tokenArrived(payload) {
    if (!asking) return;
    asking = false;
    const lastfmToken = typeof payload === 'string' ? payload : '';
    if (!lastfmToken) {
      draw();
      return;
    }
    draw();
    const answer = await post({ action: 'finish', token: lastfmToken });
    if (answer && answer.linked === true) {
      configured = true;
      error = '';
      await shareLastfm({ linked: true, user: typeof answer.user === 'string' ? answer.user : '' });
    } else {
      error = answer && typeof answer.error === 'string' && answer.error ? answer.error : t('lastfm.refused');
    }
    draw();
  }

  function trackOf(k) {
    return { artist: GAMES[k].name, album: GAMES[k].name, track: TRACK };
  }

  // Sends one call of the scrobbling loop; answers false once the service has lost the link.
  async function tell(body) {
    const answer = await post(body);
    if (answer && answer.linked === false) {
      unlinked();
      return false;
    }
    return true;
  }

  async function check() {
    if (checking || !signedIn() || !linked()) return;
    checking = true;
    try {
      const keys = await openLauncherGames();
      if (!keys) return;
      const now = Date.now();
      for (const k of keys) {
        let rec = listens.get(k);
        if (!rec) {
          rec = { from: now, now: 0, seen: now };
          listens.set(k, rec);
        }
        if (now - rec.seen >= NOW_AFTER && now - rec.now >= NOW_EVERY) {
          rec.now = now;
          if (!(await tell({ action: 'nowplaying', ...trackOf(k) }))) return;
        }
        // One stretch per check: after a long pause the rest follow at the next checks.
        if (now - rec.from >= STRETCH) {
          const from = rec.from;
          rec.from += STRETCH;
          if (!(await tell({ action: 'scrobble', timestamp: Math.floor(from / 1000), ...trackOf(k) }))) return;
        }
      }
      for (const [k, rec] of [...listens]) {
        if (keys.includes(k)) continue;
        listens.delete(k);
        if (now - rec.from >= LEFTOVER) {
          if (!(await tell({ action: 'scrobble', timestamp: Math.floor(rec.from / 1000), ...trackOf(k) }))) return;
        }
      }
    } finally {
      checking = false;
    }
  }

  $('s-lastfm').addEventListener('click', () => {
    press().catch((err) => console.error(err));
  });
  sessionHooks.push(() => {
    refresh();
  });
  sharedHooks.push(draw);
  languageHooks.push(draw);
  viewHooks.push((v) => {
    if (v === 'settings') refresh();
  });
  if (SHELL) shellListen('vomlar://lastfm-token', (e) => tokenArrived(e ? e.payload : null));

  draw();
  refresh();
  if (SHELL && !OVERLAY) setInterval(check, CHECK_EVERY_MS);
})();
