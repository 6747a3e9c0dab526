'use strict';
// Leaderboards: the Highscores pane of the games the launcher keeps boards for, and the results
// the games report. The native side keeps each reported result, with its id and the wallet that
// earned it, until the service has taken it; only the main window posts them (the overlay runs the
// same page, so posting there too would race), and each only while its own wallet is signed in.

(() => {
  // The kinds of name a board row can carry, as the Profile view marks them.
  const NAME_KINDS = ['address', 'gravepit', 'eth', 'ron', 'ud'];

  // Whole seconds as m:ss.
  function clock(t) {
    const s = Math.max(0, Math.floor(Number(t) || 0));
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }

  const BOARDS = {
    moonbase: {
      what: 'scores.moonbase.what',
      cols: [
        ['scores.score', (r) => fmt(r.score)],
        ['scores.kills', (r) => fmt(r.kills)],
        ['scores.time', (r) => clock(r.time)],
        ['scores.amts', (r) => fmt(r.amt)],
        ['scores.runs', (r) => fmt(r.games)],
      ],
      mine: (r) => t('scores.moonbase.mine', { score: Number(r.score) || 0, kills: Number(r.kills) || 0, time: clock(r.time) }),
    },
    smallfries: {
      what: 'scores.smallfries.what',
      cols: [
        ['scores.score', (r) => fmt(r.score)],
        ['scores.place', (r) => (Number(r.place) ? '#' + fmt(r.place) : '-')],
        ['scores.shows', (r) => fmt(r.games)],
      ],
      mine: (r) =>
        Number(r.place)
          ? t('scores.smallfries.mine-place', { score: Number(r.score) || 0, place: Number(r.place) })
          : t('scores.points', { score: Number(r.score) || 0 }),
    },
    tanuki: {
      what: 'scores.tanuki.what',
      cols: [['scores.score', (r) => fmt(r.score)]],
      mine: (r) => t('scores.points', { score: Number(r.score) || 0 }),
    },
  };

  const FIELDS = ['score', 'kills', 'time', 'amt', 'place'];
  // A failed send is tried again after this long while the result waits.
  const RETRY_MS = 30000;
  const POSTS = SHELL && !OVERLAY;

  const boards = {}; // the last answer per game key
  const loads = {}; // per game key, the number of the newest load, so a late answer never wins
  let sending = false;
  let again = false; // a result arrived during a send: look once more when it ends
  let retryTimer = 0;
  let refusedToken = null; // the session the service answered 401 to: nothing more goes up under it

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

  // The player's name, isolated, after the mark of its kind (an older service sends no kind).
  function playerCell(r) {
    const cell = el('td');
    const who = el('span', 'lb-who');
    if (NAME_KINDS.includes(r.nameKind)) who.append(nameMark(r.nameKind, true));
    who.append(el('bdi', 'lb-name', r.name === undefined || r.name === null ? '' : String(r.name)));
    cell.append(who);
    return cell;
  }

  function draw() {
    const B = BOARDS[game];
    const box = $('hs-board');
    if (!B || !box) return;
    box.replaceChildren();
    $('hs-note').textContent = t(B.what);
    const answer = boards[game];
    if (!answer) {
      box.append(el('p', 'note', t('scores.loading')));
      return;
    }
    const top = Array.isArray(answer.top) ? answer.top.filter((r) => r && typeof r === 'object') : [];
    if (!top.length) {
      box.append(el('p', 'note', t('scores.none')));
    } else {
      const table = el('table', 'lb');
      const head = el('tr');
      for (const h of ['#', t('scores.player'), ...B.cols.map((c) => t(c[0]))]) head.append(el('th', null, h));
      table.append(el('thead'));
      table.tHead.append(head);
      const body = el('tbody');
      for (const r of top) {
        const row = el('tr', r.me === true ? 'me' : null);
        row.append(el('td', null, r.rank === undefined || r.rank === null ? '' : Number.isFinite(Number(r.rank)) ? fmtNum(r.rank) : String(r.rank)));
        row.append(playerCell(r));
        for (const c of B.cols) row.append(el('td', null, c[1](r)));
        body.append(row);
      }
      table.append(body);
      box.append(table);
    }
    const me = answer.me && typeof answer.me === 'object' ? answer.me : null;
    let line = '';
    if (!signedIn()) line = t('scores.signed-out');
    else if (!me) line = t('scores.not-yet');
    else if (!top.some((r) => r.me === true)) {
      const ranked = me.rank !== undefined && me.rank !== null && me.rank !== '';
      line = ranked ? t('scores.best-ranked', { best: B.mine(me), rank: String(me.rank) }) : t('scores.best', { best: B.mine(me) });
    }
    if (line) box.append(el('p', 'hs-mine', line));
  }

  // The native side already hands over whole numbers; anything else that slips through becomes 0
  // here rather than getting the whole result refused. The id makes a repeated post harmless.
  function clean(result) {
    const out = { game: result.game, id: result.id };
    for (const f of FIELDS) {
      const v = result[f];
      out[f] = typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0;
    }
    return out;
  }

  function scheduleRetry() {
    if (retryTimer) return;
    retryTimer = setTimeout(() => {
      retryTimer = 0;
      send();
    }, RETRY_MS);
  }

  async function waitingResults() {
    try {
      const list = await shellCall('pending_results');
      return Array.isArray(list) ? list.filter((r) => r && typeof r === 'object' && typeof r.id === 'string' && BOARDS[r.game]) : [];
    } catch (err) {
      return [];
    }
  }

  // Posts the signed-in player's waiting results one at a time, oldest first. A result stops
  // waiting only once the service has taken it, or has refused it for good (it is malformed or over
  // the service's limits: sending it again would be refused again). Network trouble and a busy or
  // failing service keep it for the next try; a session the service no longer accepts stops all
  // sending until the next sign-in. Results of other wallets wait for their own player.
  async function send() {
    if (!POSTS) return;
    if (sending) {
      again = true;
      return;
    }
    sending = true;
    const posted = new Set();
    let retry = false;
    try {
      do {
        again = false;
        for (const result of await waitingResults()) {
          if (!signedIn() || token === refusedToken) break;
          if (result.owner !== wallet) continue;
          const session = token;
          let status = 0;
          try {
            const res = await fetch(API + '/scores', { method: 'POST', headers: headers(true), body: JSON.stringify(clean(result)) });
            status = res.status;
          } catch (err) {
            status = 0;
          }
          if (status === 401) {
            refusedToken = session;
            break;
          }
          if (status === 0 || status === 403 || status === 408 || status === 429 || status >= 500) {
            retry = true;
            break;
          }
          await shellCall('settle_result', { id: result.id }).catch(() => {});
          if (status >= 200 && status < 300) posted.add(result.game);
          else console.warn('The leaderboard refused a result (' + status + ')', result);
        }
      } while (again && !retry);
    } finally {
      sending = false;
    }
    for (const g of posted) load(g);
    if (retry && signedIn()) scheduleRetry();
  }

  tabHooks.push((t) => {
    if (t !== 'highscores' || !BOARDS[game]) return;
    draw();
    load(game);
  });

  // Boards carry the viewer's own rows, so a change of player starts them afresh. A new sign-in
  // is a new chance for results that a refused session held back.
  sessionHooks.push(() => {
    for (const g of Object.keys(boards)) delete boards[g];
    refusedToken = null;
    send();
    if (BOARDS[game] && curTab === 'highscores') {
      draw();
      load(game);
    }
  });

  if (POSTS) {
    shellListen('vomlar://score', () => send());
    send();
  }
})();
