'use strict';
// Leaderboards: the Highscores pane of the games the launcher keeps boards for, and the results
// the games report. Results arrive as "vomlar://score" in the main window only (the overlay runs
// the same page, so listening there would post every result twice). A result waits in memory until
// the player is signed in and the service has taken it.

(() => {
  // Whole seconds as m:ss.
  function clock(t) {
    const s = Math.max(0, Math.floor(Number(t) || 0));
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }

  const BOARDS = {
    moonbase: {
      what: 'Every run you finish while signed in to VOMLAR. Your best run counts: the highest score, then the longest time survived.',
      cols: [
        ['Score', (r) => fmt(r.score)],
        ['Kills', (r) => fmt(r.kills)],
        ['Time', (r) => clock(r.time)],
        ['AMTs', (r) => fmt(r.amt)],
        ['Runs', (r) => fmt(r.games)],
      ],
      mine: (r) => fmt(r.score) + ' points, ' + fmt(r.kills) + ' kills, ' + clock(r.time),
    },
    smallfries: {
      what: 'Your final score after the three rounds of a show, while signed in to VOMLAR. Your best show counts.',
      cols: [
        ['Score', (r) => fmt(r.score)],
        ['Place', (r) => (Number(r.place) ? '#' + fmt(r.place) : '-')],
        ['Shows', (r) => fmt(r.games)],
      ],
      mine: (r) => fmt(r.score) + ' points' + (Number(r.place) ? ', #' + fmt(r.place) + ' in the show' : ''),
    },
    tanuki: {
      what: 'Your high score, while signed in to VOMLAR. A run that beats it goes up as it ends.',
      cols: [['Score', (r) => fmt(r.score)]],
      mine: (r) => fmt(r.score) + ' points',
    },
  };

  const FIELDS = ['score', 'kills', 'time', 'amt', 'place'];
  // A refused or failed send is tried again after this long while the result waits.
  const RETRY_MS = 30000;

  const boards = {}; // the last answer per game key
  const loads = {}; // per game key, the number of the newest load, so a late answer never wins
  const waiting = []; // results not yet taken by the service, in order of arrival
  let sending = false;
  let retryTimer = 0;

  const signedIn = () => !!(wallet && token);

  function headers(json) {
    const h = {};
    if (json) h['Content-Type'] = 'application/json';
    if (signedIn()) h.Authorization = 'Bearer ' + token;
    return h;
  }

  function drawIfShown(g) {
    if (g === game && curTab === 'highscores') draw();
  }

  async function load(g) {
    const n = (loads[g] || 0) + 1;
    loads[g] = n;
    try {
      const res = await fetch(API + '/scores?game=' + encodeURIComponent(g), { headers: headers(false) });
      if (res.ok) {
        const answer = await res.json();
        if (loads[g] === n && answer && typeof answer === 'object') boards[g] = answer;
      }
    } catch (err) {
      // The previous board (or the loading note) stays.
    }
    drawIfShown(g);
  }

  function draw() {
    const B = BOARDS[game];
    const box = $('hs-board');
    if (!B || !box) return;
    box.replaceChildren();
    $('hs-note').textContent = B.what;
    const answer = boards[game];
    if (!answer) {
      box.append(el('p', 'note', 'Loading the leaderboard…'));
      return;
    }
    const top = Array.isArray(answer.top) ? answer.top.filter((r) => r && typeof r === 'object') : [];
    if (!top.length) {
      box.append(el('p', 'note', 'No scores yet. Play while signed in to VOMLAR to be the first.'));
    } else {
      const table = el('table', 'lb');
      const head = el('tr');
      for (const h of ['#', 'Player', ...B.cols.map((c) => c[0])]) head.append(el('th', null, h));
      table.append(el('thead'));
      table.tHead.append(head);
      const body = el('tbody');
      for (const r of top) {
        const row = el('tr', r.me === true ? 'me' : null);
        const cells = [r.rank === undefined || r.rank === null ? '' : String(r.rank), r.name === undefined || r.name === null ? '' : String(r.name)];
        for (const c of B.cols) cells.push(c[1](r));
        for (const text of cells) row.append(el('td', null, text));
        body.append(row);
      }
      table.append(body);
      box.append(table);
    }
    const me = answer.me && typeof answer.me === 'object' ? answer.me : null;
    let line = '';
    if (!signedIn()) line = 'Connect your wallet in VOMLAR to get your scores on the leaderboard.';
    else if (!me) line = 'Your scores show up here once you play.';
    else if (!top.some((r) => r.me === true)) {
      const ranked = me.rank !== undefined && me.rank !== null && me.rank !== '';
      line = 'Your best: ' + B.mine(me) + (ranked ? ' (#' + me.rank + ')' : '') + '.';
    }
    if (line) box.append(el('p', 'hs-mine', line));
  }

  // The native side already hands over whole numbers; anything else that slips through becomes 0
  // here rather than getting the whole result refused.
  function clean(result) {
    const out = { game: result.game };
    for (const f of FIELDS) {
      const v = result[f];
      out[f] = typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0;
    }
    return out;
  }

  function scheduleRetry() {
    if (retryTimer || !waiting.length) return;
    retryTimer = setTimeout(() => {
      retryTimer = 0;
      send();
    }, RETRY_MS);
  }

  // Posts the waiting results one at a time, oldest first. A result leaves the list only once the
  // service has taken it, or has refused it for good (it is malformed or over the service's
  // limits: sending it again would be refused again). Network trouble, a busy or failing service
  // and a session the service no longer accepts keep it for the next try. Only one send runs at a
  // time, so no result goes up twice.
  async function send() {
    if (sending || !signedIn()) return;
    sending = true;
    const posted = new Set();
    try {
      while (waiting.length && signedIn()) {
        const result = waiting[0];
        let status = 0;
        try {
          const res = await fetch(API + '/scores', { method: 'POST', headers: headers(true), body: JSON.stringify(result) });
          status = res.status;
        } catch (err) {
          status = 0;
        }
        const kept = status === 0 || status === 401 || status === 403 || status === 408 || status === 429 || status >= 500;
        if (kept) break;
        waiting.shift();
        if (status >= 200 && status < 300) posted.add(result.game);
        else console.warn('The leaderboard refused a result (' + status + ')', result);
      }
    } finally {
      sending = false;
    }
    for (const g of posted) load(g);
    if (waiting.length && signedIn()) scheduleRetry();
  }

  function receive(result) {
    if (!result || typeof result !== 'object' || Array.isArray(result) || !BOARDS[result.game]) return;
    waiting.push(clean(result));
    send();
  }

  tabHooks.push((t) => {
    if (t !== 'highscores' || !BOARDS[game]) return;
    draw();
    load(game);
  });

  // Boards carry the viewer's own rows, so a change of player starts them afresh.
  sessionHooks.push(() => {
    for (const g of Object.keys(boards)) delete boards[g];
    send();
    if (BOARDS[game] && curTab === 'highscores') {
      draw();
      load(game);
    }
  });

  if (SHELL && !OVERLAY) shellListen('vomlar://score', (e) => receive(e ? e.payload : null));
})();
