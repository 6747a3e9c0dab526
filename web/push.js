'use strict';
// The push channel: while signed in, one long-lived stream from the service ("GET /api/events")
// says what changed for this player, so a page can do at once what its timers would do later.
// It only hints: every timer of the page stays as it is, and a page whose channel is dropped
// (a proxy that buffers it, an older service) behaves exactly as one without it.

// Scripts loaded after this one register here: onHint(kind, fn) runs fn(hint) for each hint of
// that kind; the kind "ready" runs each time a stream opens, since hints sent while the page was
// not connected are lost and a catch-up is due.
const hintHooks = {};

function onHint(kind, fn) {
  (hintHooks[kind] = hintHooks[kind] || []).push(fn);
}

(() => {
  const FIRST_RETRY_MS = 1000;
  const LONGEST_RETRY_MS = 60000;
  const JITTER = 0.3;
  const STEADY_MS = 30000; // a stream up this long was healthy: the next retry starts short again
  const SILENCE_MS = 75000; // the service pings every 25 s; three missed pings mean a dead stream

  let stream = null; // {abort: AbortController} of the stream being opened or read
  let retryTimer = 0;
  let silenceTimer = 0;
  let retryIn = FIRST_RETRY_MS;
  let refused = false; // the service refused the token: wait for the next sign-in

  // The main window listens always while signed in; the overlay only while it is on screen, as
  // it polls only then.
  const wanted = () => !!(wallet && token) && !refused && (!OVERLAY || overlayVisible);

  function stop() {
    clearTimeout(retryTimer);
    clearTimeout(silenceTimer);
    retryTimer = 0;
    if (stream) stream.abort.abort();
    stream = null;
  }

  function follow() {
    if (!wanted()) stop();
    else if (!stream && !retryTimer) open();
  }

  function fire(kind, hint) {
    runHooks(hintHooks[kind] || [], hint);
  }

  // One Server-Sent-Events frame: "event:" names it, "data:" lines carry it, ":" lines are pings.
  function frame(text) {
    let event = 'message';
    const data = [];
    for (const line of text.split('\n')) {
      if (!line || line.startsWith(':')) continue;
      const colon = line.indexOf(':');
      const field = colon < 0 ? line : line.slice(0, colon);
      const value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
      if (field === 'event') event = value;
      else if (field === 'data') data.push(value);
    }
    if (event === 'ready') {
      fire('ready', {});
      return;
    }
    if (event !== 'hint') return;
    let hint = null;
    try {
      hint = JSON.parse(data.join('\n'));
    } catch (err) {
      return;
    }
    // Kinds this page does not know are for newer pages.
    if (hint && typeof hint === 'object' && !Array.isArray(hint) && typeof hint.kind === 'string' && hint.kind !== 'ready') {
      fire(hint.kind, hint);
    }
  }

  function heard(mine) {
    clearTimeout(silenceTimer);
    silenceTimer = setTimeout(() => {
      if (stream === mine) mine.abort.abort();
    }, SILENCE_MS);
  }

  async function open() {
    const mine = { abort: new AbortController() };
    stream = mine;
    let openedAt = 0;
    // A service that never answers counts as silent too.
    heard(mine);
    try {
      const res = await fetch(API + '/events', {
        headers: { Authorization: 'Bearer ' + token, Accept: 'text/event-stream' },
        cache: 'no-store',
        signal: mine.abort.signal,
      });
      if (res.status === 401) {
        refused = true;
        try {
          await res.body.cancel();
        } catch (err) {
          // Nothing to give back.
        }
      } else if (res.ok && res.body) {
        openedAt = Date.now();
        heard(mine);
        const reader = res.body.getReader();
        const decoder = new TextDecoder();
        let buffer = '';
        for (;;) {
          const { value, done } = await reader.read();
          if (done || stream !== mine) break;
          heard(mine);
          buffer += decoder.decode(value, { stream: true }).replace(/\r\n?/g, '\n');
          let end;
          while ((end = buffer.indexOf('\n\n')) >= 0) {
            const text = buffer.slice(0, end);
            buffer = buffer.slice(end + 2);
            frame(text);
          }
        }
      }
    } catch (err) {
      // A dropped or refused connection: tried again below, silently.
    }
    if (stream !== mine) return; // closed on purpose (sign-out, a new session, overlay hidden)
    stream = null;
    clearTimeout(silenceTimer);
    if (refused || !wanted()) return;
    if (openedAt && Date.now() - openedAt >= STEADY_MS) retryIn = FIRST_RETRY_MS;
    const delay = retryIn * (1 + (Math.random() * 2 - 1) * JITTER);
    retryIn = Math.min(retryIn * 2, LONGEST_RETRY_MS);
    retryTimer = setTimeout(() => {
      retryTimer = 0;
      follow();
    }, delay);
  }

  // A sign-in, sign-out or new token: the old stream belongs to the old session.
  sessionHooks.push(() => {
    stop();
    refused = false;
    retryIn = FIRST_RETRY_MS;
    follow();
  });

  if (OVERLAY) {
    shellListen('vomlar://overlay-shown', follow);
    shellListen('vomlar://overlay-hidden', follow);
  }

  // A `name` hint is not followed yet: this launcher's own saves already reach both windows through
  // the shared record, and re-reading that record on the hint only raced the Profile view's own
  // redraw after a save. Following a name changed on another device means asking the service for
  // the identity again, which the Profile view does when it is next shown.

  follow();
})();
