'use strict';
// Time played per game: the selected game's stats on the library bar, the profile's list, and the
// count itself. While a game is open the main window beats for it about once a minute and the
// service adds up the gaps between beats. GRAVEPIT keeps its own time, and the overlay never
// beats, so nothing is counted twice.

(() => {
  const BEAT_MS = 60000;
  const COUNT_EVERY_MS = 15000;

  let times = null; // `games` of the last answer
  let loading = false;
  let again = false; // a load was asked for while one was under way
  let generation = 0; // bumped by every sign-in and sign-out; older answers are dropped
  const beats = new Map(); // game key -> time of its last beat; kept across sign-outs
  let counting = false;

  const signedIn = () => !!(wallet && token);

  function duration(s) {
    if (s === null || s === undefined || s === '') return '-';
    const n = Number(s);
    if (!Number.isFinite(n)) return '-';
    if (n <= 0) return t('playtime.none-yet');
    if (n < 60) return t('playtime.under-a-minute');
    if (n < 3600) return t('playtime.minutes', { n: Math.round(n / 60) });
    // Tenths of an hour below 100 hours; "1.0" reads as one hour.
    if (n < 360000) {
      const h = Math.round(n / 360) / 10;
      return t('playtime.hours-tenths', { n: h, text: fmtNum(h, { minimumFractionDigits: 1, maximumFractionDigits: 1 }) });
    }
    return t('playtime.hours', { n: Math.round(n / 3600) });
  }

  function entry(k) {
    const g = times && times[k];
    return g && typeof g === 'object' ? g : null;
  }

  function drawBar() {
    $('stat-mine').hidden = !signedIn();
    const g = entry(game);
    $('pt-mine').textContent = g ? duration(g.mine) : '-';
    const all = $('pt-all');
    all.textContent = g ? duration(g.all) : '-';
    // "None yet · 0 players" says nothing twice; the count shows once someone has played.
    if (g && typeof g.players === 'number' && Number.isFinite(g.players) && g.players > 0) {
      all.append(el('small', 'pt-players', ' · ' + t('playtime.players', { n: g.players })));
    }
  }

  function drawProfile() {
    const list = $('p-time');
    if (!list) return;
    list.replaceChildren();
    for (const k of Object.keys(GAMES)) {
      const row = el('div', 'namechoice');
      const mark = el('span', 'mark');
      mark.append(img(k + '-logo.jpg', null, ''));
      const nm = el('span', 'nm');
      const name = el('b', null, GAMES[k].name);
      name.translate = false;
      nm.append(name);
      const g = entry(k);
      nm.append(el('small', null, g ? duration(g.mine) : t('common.loading')));
      row.append(mark, nm);
      list.append(row);
    }
  }

  function draw() {
    drawBar();
    drawProfile();
  }

  async function load() {
    if (loading) {
      again = true;
      return;
    }
    loading = true;
    again = false;
    const asked = generation;
    try {
      const headers = signedIn() ? { Authorization: 'Bearer ' + token } : {};
      const res = await fetch(API + '/playtime', { headers });
      if (res.ok) {
        const answer = await res.json();
        if (asked === generation && answer && answer.games && typeof answer.games === 'object') times = answer.games;
      }
    } catch (err) {
      // The previous answer stays.
    }
    loading = false;
    draw();
    if (again || asked !== generation) load();
  }

  async function beat(k) {
    beats.set(k, Date.now());
    try {
      await fetch(API + '/playtime', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
        body: JSON.stringify({ game: k }),
      });
    } catch (err) {
      // Not retried: the next beat covers the gap as far as the service allows.
    }
  }

  async function count() {
    if (counting || !signedIn()) return;
    counting = true;
    try {
      const keys = await openLauncherGames();
      if (!keys) return;
      let beaten = false;
      for (const k of keys) {
        if (!signedIn()) return;
        const last = beats.get(k);
        if (last === undefined || Date.now() - last >= BEAT_MS) {
          await beat(k);
          beaten = true;
        }
      }
      for (const k of [...beats.keys()]) {
        if (keys.includes(k) || !signedIn()) continue;
        await beat(k);
        beats.delete(k);
        beaten = true;
      }
      if (beaten && (view === 'library' || view === 'profile')) load();
    } finally {
      counting = false;
    }
  }

  sessionHooks.push(() => {
    generation++;
    times = null;
    draw();
    load();
  });
  viewHooks.push((v) => {
    if (v === 'library' || v === 'profile') load();
  });
  gameHooks.push(() => drawBar());

  draw();
  load();
  if (SHELL && !OVERLAY) setInterval(count, COUNT_EVERY_MS);
})();
