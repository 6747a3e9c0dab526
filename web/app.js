'use strict';
// The launcher page's skeleton: page-global state, the game catalogue, the shared helpers every
// later script uses, the session's shared setters, the play flow and overlay mode. All scripts of the page share
// one global scope, so the names declared at the top level here are the page's common vocabulary.

// ---------------------------------------------------------------------------------------------
// Where the page runs

// The native shell injects its bridge before any script runs; a plain browser has none.
const SHELL = window.__SHELL__ || null;
const WEB = !SHELL;
const OVERLAY = window.__VOMLAR_OVERLAY__ === true;

// Desktop windows load the page from the shell's own scheme, so the service address is the one
// built into this deployment. In web mode the page is served by the service itself under "/app",
// so its own origin is the service: that keeps a copy served from any host talking to that host.
const SERVED_OVER_HTTP = /^https?:$/.test(location.protocol);
const API = WEB && SERVED_OVER_HTTP ? location.origin + '/api' : '@VOMLAR_API@';
const WALLET_PAGE = (WEB && SERVED_OVER_HTTP ? location.origin : '@VOMLAR_SITE@') + '/wallet';
const SITE = '@VOMLAR_SITE@';

// ---------------------------------------------------------------------------------------------
// Page-global state (other scripts read it; some write it)

let view = 'library';
let game = 'gravepit';
let curTab = 'overview';
let wallet = null;
let token = null;
let displayName = '';
let nameRevision = 0; // the shared record's name revision this page last heard
let lastfmLink = null; // {linked, user} once known for the signed-in wallet
let overlayVisible = false;
let overlayGame = '';

const VIEWS = ['library', 'friends', 'social', 'profile', 'wallet', 'settings'];
const TABS = ['overview', 'highscores', 'characters'];

// Other scripts append to these at load; the owner runs them after each change.
const viewHooks = [];
const sessionHooks = [];
const sharedHooks = []; // after the display name or the Last.fm link changed, in any window
const gameHooks = [];
const tabHooks = [];

// ---------------------------------------------------------------------------------------------
// The catalogue, in the order the profile's playtime list uses

const GAMES = {
  gravepit: {
    name: 'GRAVEPIT',
    banner: 'gravepit-banner.jpg',
    video: SITE + '/trailers/gravepit.mp4',
    play: 'https://@HOST_MAKER_WEB@/play',
    extra: true,
  },
  mars: {
    name: 'Mars Roadster Rush',
    banner: 'mars-banner.jpg',
    video: SITE + '/trailers/mars.mp4',
    play: 'https://@HOST_SANDBOX@/play/feeaa3c0-f0f2-4377-ad2d-5340fc6248b6',
  },
  terra: {
    name: 'Terra Rift',
    banner: 'terra-banner.jpg',
    video: SITE + '/trailers/terra.mp4',
    play: 'https://@HOST_SANDBOX@/play/5428f01c-f212-466d-bf5b-648dd23d0849',
  },
  mirelund: {
    name: 'Mirelund',
    banner: 'mirelund-banner.jpg',
    video: SITE + '/trailers/mirelund.mp4',
    play: 'https://@HOST_MAKER_WEB@/mirelund/',
  },
  squadron: {
    name: 'Squadron',
    banner: 'squadron-logo.jpg',
    video: 'https://@HOST_REMIX_VIDEO@/trailers/squadron.mp4',
    play: 'https://@HOST_REMIX@/g/squadron',
  },
  smallfries: {
    name: 'Small Fries',
    banner: 'smallfries-logo.jpg',
    video: 'https://@HOST_REMIX_VIDEO@/trailers/small-fries.mp4',
    play: 'https://@HOST_REMIX@/g/small-fries',
    scores: true,
  },
  scrapyard: {
    name: 'Scrapyard Shutdown',
    banner: 'scrapyard-banner.jpg',
    video: SITE + '/trailers/scrapyard.mp4',
    play: 'https://@HOST_STUDIO@/scrapyard/',
  },
  lastrun: {
    name: 'Last Run',
    banner: 'lastrun-banner.jpg',
    video: SITE + '/trailers/lastrun.mp4',
    play: 'https://@HOST_STUDIO@/lastrun/',
  },
  moonbase: {
    name: 'Apollo FTW Moonbase',
    banner: 'moonbase-banner.jpg',
    play: 'https://@HOST_MOONBASE@/',
    scores: true,
    token: { symbol: 'FTW', chain: 'Ethereum', address: '0xbc188b5dbb155b6ea693d46d98bf60b8482939b9' },
  },
  cambria: {
    name: 'Cambria',
    banner: 'cambria-banner.jpg',
    play: 'https://@HOST_CAMBRIA@/play/?world=0',
  },
  smashroyale: {
    name: 'Super Smash Royale',
    banner: 'smashroyale-banner.jpg',
    video: SITE + '/trailers/smashroyale.mp4',
    play: 'https://@HOST_SMASH@/index.html',
  },
  apostate: {
    name: 'Apostate Verity',
    banner: 'apostate-banner.jpg',
    play: 'https://@HOST_ITCH@/html/16452931/index.html',
  },
  tanuki: {
    name: 'Tanuki Sunset',
    banner: 'tanuki-banner.jpg',
    play: 'https://@HOST_ITCH@/html/1756009/WebGL/index.html',
    scores: true,
  },
};

const TOKEN_EXPLORER = 'https://etherscan.io';

// ---------------------------------------------------------------------------------------------
// Shared helpers

function $(id) {
  return document.getElementById(id);
}

// Text always goes in as a text node; the page never parses markup built from data.
function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined && text !== null && text !== '') node.textContent = String(text);
  return node;
}

// Text that players write (names, messages) in an element of its own whose direction comes from
// that text alone: right-to-left or formatting characters in it cannot reorder the page's words
// beside it, so nobody can make a line read as something else.
function userText(tag, cls, text) {
  const node = el(tag, cls, text);
  node.dir = 'auto';
  return node;
}

// A line of the page's own words around one player's name, which sits isolated in a <bdi>.
function namedLine(node, before, name, after) {
  node.replaceChildren(before, el('bdi', null, name), after);
  return node;
}

// Pictures made by the scripts sit in views the first screen does not show (profile, wallet,
// market, feed): they load when their view is drawn, not in the library's first frame.
function img(src, cls, alt) {
  const pic = el('img', cls);
  pic.loading = 'lazy';
  pic.decoding = 'async';
  pic.src = src;
  pic.alt = alt || '';
  if (alt) pic.title = alt;
  return pic;
}

function short(a) {
  const s = a === undefined || a === null ? '' : String(a);
  return s.length > 10 ? s.slice(0, 6) + '…' + s.slice(-4) : s;
}

function fmt(n) {
  const x = Number(n);
  return fmtNum(Number.isFinite(x) ? x : 0);
}

function walletLabel() {
  if (!wallet) return t('top.connect-wallet');
  return displayName || short(wallet);
}

function gameName(key) {
  return GAMES[key] ? GAMES[key].name : '';
}

// A misbehaving hook must not keep the scripts registered after it from hearing the change.
function runHooks(list, arg) {
  for (const hook of list) {
    try {
      hook(arg);
    } catch (err) {
      console.error(err);
    }
  }
}

// Calls the native side; a missing bridge or a synchronous throw becomes a rejection.
function shellCall(command, args) {
  if (!SHELL) return Promise.reject(new Error('No launcher shell'));
  try {
    return Promise.resolve(SHELL.invoke(command, args || {}));
  } catch (err) {
    return Promise.reject(err);
  }
}

// The launcher's own games open right now, each once (GRAVEPIT keeps its own records), or null
// when the shell cannot say.
async function openLauncherGames() {
  let open;
  try {
    open = await shellCall('games_open');
  } catch (err) {
    return null;
  }
  if (!Array.isArray(open)) return null;
  return [...new Set(open.map(String))].filter((k) => k !== 'gravepit' && Object.prototype.hasOwnProperty.call(GAMES, k));
}

// The page's other scripts run after the first screen has loaded, and the shell hands a window
// the events that waited for its page when that page has loaded. So until those scripts have run,
// every event is kept, and once they have, each is handed to the handlers that started listening
// for its name after it came.
let earlyEvents = SHELL ? [] : null; // null once the page's scripts have all run
const lateHandlers = []; // [name, handler, when]
let shellEventsSeen = 0;

if (SHELL) {
  // The bridge passes every event to the document before its listeners; this listener comes
  // after the bridge's own, so an event counts as seen by the handlers that were there for it.
  document.addEventListener('vomlar-ipc-event', (e) => {
    shellEventsSeen++;
    if (!earlyEvents || earlyEvents.length >= 256) return;
    try {
      const message = JSON.parse(e.detail);
      earlyEvents.push({ event: String(message.event), payload: message.payload, when: shellEventsSeen });
    } catch (err) {
      // not an event the bridge sent
    }
  });
  document.addEventListener(
    'vomlar-scripts-ready',
    () => {
      const kept = earlyEvents.splice(0);
      earlyEvents = null;
      for (const message of kept) {
        for (const [name, handler, when] of lateHandlers) {
          if (name !== message.event || when < message.when) continue;
          try {
            handler({ event: message.event, payload: message.payload });
          } catch (err) {
            console.error(err);
          }
        }
      }
      lateHandlers.length = 0;
    },
    { once: true }
  );
}

function shellListen(event, handler) {
  if (!SHELL) return;
  if (earlyEvents) lateHandlers.push([String(event), handler, shellEventsSeen]);
  try {
    Promise.resolve(SHELL.listen(event, handler)).catch(() => {});
  } catch (err) {
    console.error(err);
  }
}

// ---------------------------------------------------------------------------------------------
// Views, tabs, games

function show(v) {
  if (!VIEWS.includes(v)) v = 'library';
  view = v;
  for (const x of VIEWS) {
    $('view-' + x).hidden = x !== v;
    $('nav-' + x).setAttribute('aria-current', x === v ? 'true' : 'false');
  }
  // Overlay styling keys off the view (the game strip shows only in the Library).
  document.body.dataset.view = v;
  runHooks(viewHooks, v);
}

function tab(t) {
  if (!TABS.includes(t)) t = 'overview';
  curTab = t;
  for (const x of TABS) {
    if (x !== 'overview') $('pane-' + x).hidden = x !== t;
    $('tab-' + x).setAttribute('aria-selected', x === t ? 'true' : 'false');
    // One tab stop for the strip: the selected tab; the arrow keys reach the others.
    $('tab-' + x).tabIndex = x === t ? 0 : -1;
  }
  for (const k of Object.keys(GAMES)) $('pane-overview-' + k).hidden = !(t === 'overview' && k === game);
  $('tab-overview').setAttribute('aria-controls', 'pane-overview-' + game);
  if (t === 'characters' && typeof loadRoster === 'function') loadRoster();
  runHooks(tabHooks, t);
}

function setGame(g) {
  const G = GAMES[g];
  if (!G) return;
  game = g;
  for (const k of Object.keys(GAMES)) $('game-' + k).setAttribute('aria-current', k === g ? 'true' : 'false');
  banner(G);

  const link = $('token-link');
  $('stat-token').hidden = !G.token;
  if (G.token) {
    link.textContent = '$' + G.token.symbol;
    link.href = TOKEN_EXPLORER + '/token/' + G.token.address;
    link.title = t('library.token-on', { symbol: G.token.symbol, chain: G.token.chain });
  }
  $('stat-chain').hidden = !G.extra;
  $('tab-characters').hidden = !G.extra;
  $('tab-skins').hidden = !G.extra;
  $('tab-highscores').hidden = !G.scores;

  const keep = curTab === 'overview' || (curTab === 'characters' && G.extra) || (curTab === 'highscores' && G.scores);
  show('library');
  tab(keep ? curTab : 'overview');
  runHooks(gameHooks, g);
}

// Trailers start once the page has loaded: starting a media pipeline costs the engine more than
// drawing the rest of the library, and the banner picture shows until the trailer has frames.
let trailersWait = document.readyState !== 'complete';
if (trailersWait) {
  window.addEventListener('load', () => {
    trailersWait = false;
    banner(GAMES[game]);
  }, { once: true });
}

function banner(G) {
  const pic = $('banner-img');
  const video = $('banner-video');
  pic.src = G.banner;
  pic.alt = G.name;
  video.muted = true;
  if (G.video && !OVERLAY && !trailersWait) {
    // The picture stays on screen until the trailer has frames, and for good if it never does.
    video.poster = G.banner;
    // Not every engine keeps the poster once the trailer fails to load: show the picture itself.
    video.onerror = () => {
      if (video.getAttribute('src') !== G.video) return;
      video.hidden = true;
      pic.hidden = false;
    };
    // Re-selecting the game that is playing must not restart its trailer.
    if (video.getAttribute('src') !== G.video) video.src = G.video;
    const failed = !!video.error;
    pic.hidden = !failed;
    video.hidden = failed;
    if (!failed) {
      try {
        const started = video.play();
        if (started && started.catch) started.catch(() => {});
      } catch (err) {
        // A trailer that cannot start leaves the banner area as it is.
      }
    }
  } else {
    video.onerror = null;
    // Only a video with a source is paused: pausing one without starts the engine's search for
    // a source, which holds the page's load event back (some 30 ms at start in WebKit).
    if (video.hasAttribute('src')) {
      video.pause();
      video.removeAttribute('src');
      video.load(); // stops any download still running
    }
    video.removeAttribute('poster');
    video.hidden = true;
    pic.hidden = false;
  }
}

// The tab strip as a screen reader and the keyboard expect it: each tab names its panel, and
// Left, Right, Home and End move between the tabs that can be chosen, choosing as they go.
function wireTabs() {
  for (const x of TABS) {
    const pane = x === 'overview' ? null : $('pane-' + x);
    if (pane) $('tab-' + x).setAttribute('aria-controls', pane.id);
  }
  for (const pane of document.querySelectorAll('.panes > .pane')) {
    pane.setAttribute('role', 'tabpanel');
    const kind = pane.id.startsWith('pane-overview-') ? 'overview' : pane.id.slice(5);
    pane.setAttribute('aria-labelledby', 'tab-' + kind);
  }
  const strip = document.querySelector('.tabs');
  strip.addEventListener('keydown', (e) => {
    const tabs = [...strip.querySelectorAll('[data-tab]')].filter((b) => !b.hidden && !b.disabled);
    const at = tabs.indexOf(document.activeElement);
    if (at < 0) return;
    let next = -1;
    // The arrows move the way the tabs sit on screen, mirrored in a right-to-left page.
    const rtl = document.documentElement.dir === 'rtl';
    if (e.key === (rtl ? 'ArrowLeft' : 'ArrowRight')) next = (at + 1) % tabs.length;
    else if (e.key === (rtl ? 'ArrowRight' : 'ArrowLeft')) next = (at - 1 + tabs.length) % tabs.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = tabs.length - 1;
    if (next < 0) return;
    e.preventDefault();
    tab(tabs[next].dataset.tab);
    tabs[next].focus();
  });
}

// Chosen from the section bar, a view takes the keyboard's place at its heading, so the player does
// not walk the rail to reach it. The Library's place is the game chosen in the rail.
function focusView(v) {
  const section = $('view-' + v);
  // A heading kept for screen readers only (the overlay's Friends) would hide the focus: stay put.
  const seen = (h) => h.getClientRects().length && !h.classList.contains('vh');
  const target = v === 'library' ? $('game-' + game) : [...section.querySelectorAll('h1')].find(seen);
  if (!target) return;
  if (target.tagName === 'H1') target.tabIndex = -1;
  target.focus();
}

// Polite announcements that have no place of their own on screen (a new request, a failed send,
// a connect code). A new node each time, so the same words said twice are heard twice.
function announce(text) {
  $('announce').replaceChildren(el('p', null, text));
}

// ---------------------------------------------------------------------------------------------
// The confirm box: one question at a time, focus on Cancel so a stray press never closes a game.

let confirmAnswer = null;
let confirmReturnFocus = null;

function answerConfirm(yes) {
  const answer = confirmAnswer;
  if (!answer) return;
  confirmAnswer = null;
  $('confirm').hidden = true;
  setPageInert(false);
  const back = confirmReturnFocus;
  confirmReturnFocus = null;
  if (back && back.isConnected && typeof back.focus === 'function') back.focus({ preventScroll: true });
  answer(yes);
}

function confirmBox(title, text, yes) {
  // A new question supersedes one left open: the earlier caller hears Cancel.
  if (confirmAnswer) answerConfirm(false);
  $('confirm-title').textContent = title;
  $('confirm-text').textContent = text;
  $('confirm-yes').textContent = yes;
  confirmReturnFocus = document.activeElement;
  $('confirm').hidden = false;
  setPageInert(true);
  $('confirm-no').focus();
  return new Promise((resolve) => {
    confirmAnswer = resolve;
  });
}

// Behind a modal dialog nothing can be reached, by pointer, keyboard or screen reader.
function setPageInert(on) {
  for (const id of ['app', 'osk']) $(id).inert = on;
}

window.confirmOpen = () => confirmAnswer !== null;
window.confirmCancel = () => answerConfirm(false);

function wireConfirm() {
  $('confirm-no').addEventListener('click', () => answerConfirm(false));
  $('confirm-yes').addEventListener('click', () => answerConfirm(true));
  // Escape answers Cancel, in every window; registered before any other key handler of the page.
  window.addEventListener(
    'keydown',
    (e) => {
      if (e.key !== 'Escape' || !window.confirmOpen()) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      window.confirmCancel();
    },
    true
  );
  // The scrim is modal: keep Tab inside the two buttons.
  $('confirm').addEventListener('keydown', (e) => {
    if (e.key !== 'Tab' || e.defaultPrevented) return;
    e.preventDefault();
    const next = document.activeElement === $('confirm-no') ? $('confirm-yes') : $('confirm-no');
    next.focus();
  });
}

// ---------------------------------------------------------------------------------------------
// Play flow

function namesOf(keys) {
  return new Intl.ListFormat(intlTag(), { type: 'conjunction' }).format(keys.map((k) => gameName(k) || k));
}

async function launch(g, join) {
  const G = GAMES[g];
  if (WEB) {
    if (G) window.open(G.play, '_blank', 'noopener');
    return false;
  }
  let open = [];
  try {
    const answer = await shellCall('games_open');
    if (Array.isArray(answer)) open = answer.map(String);
  } catch (err) {
    open = [];
  }
  const others = open.filter((k) => k !== g);
  if (others.length) {
    const names = namesOf(others);
    const yes = await confirmBox(
      t('play.switch-title', { game: G ? G.name : g }),
      t('play.switch-text', { games: names, count: others.length }),
      t('play.switch-yes', { games: names })
    );
    if (!yes) return false;
  } else if (OVERLAY) {
    closeOverlay();
  }
  const name = wallet ? displayName || short(wallet) : null;
  await shellCall('play', { game: g, join: join || null, replace: others.length > 0, name });
  return true;
}

function wirePlay() {
  const button = $('play');
  button.addEventListener('click', async () => {
    if (button.disabled) return;
    // A disabled button loses the keyboard's focus; it gets it back when it can be pressed again.
    const hadFocus = document.activeElement === button;
    button.disabled = true;
    try {
      await launch(game);
    } catch (err) {
      // The game window reports its own trouble; the button only guards against double starts.
    }
    setTimeout(() => {
      button.disabled = false;
      const focus = document.activeElement;
      if (hadFocus && (!focus || focus === document.body)) button.focus({ preventScroll: true });
    }, 800);
  });
}

function notice(text) {
  const strip = $('upd');
  strip.textContent = text;
}

function wireUpdates() {
  shellListen('vomlar://updating', (e) => {
    const version = e && e.payload !== undefined && e.payload !== null ? String(e.payload) : '';
    notice(t('update.updating', { version }));
  });
  shellListen('vomlar://updated-later', () => {
    notice(t('update.later'));
  });
}

// ---------------------------------------------------------------------------------------------
// Overlay mode

function closeOverlay() {
  overlayVisible = false;
  if (SHELL) shellCall('toggle_overlay').catch(() => {});
}

function wireStrip() {
  const strip = $('rail-games');
  const mark = () => {
    const max = strip.scrollWidth - strip.clientWidth;
    strip.classList.toggle('more-l', strip.scrollLeft > 2);
    strip.classList.toggle('more-r', max - strip.scrollLeft > 2);
  };
  strip.addEventListener('scroll', mark, { passive: true });
  if (typeof ResizeObserver === 'function') new ResizeObserver(mark).observe(strip);
  window.addEventListener('resize', mark);
  // A vertical wheel means "next games": turn it sideways instead of scrolling the panel.
  strip.addEventListener(
    'wheel',
    (e) => {
      if (Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
      const unit = e.deltaMode === 1 ? 40 : e.deltaMode === 2 ? strip.clientWidth : 1;
      strip.scrollLeft += e.deltaY * unit;
      e.preventDefault();
    },
    { passive: false }
  );
  mark();
}

function setupOverlay() {
  document.body.classList.add('overlay', 'guide');
  wireStrip();

  $('ovbar').hidden = false;
  $('ov-close').addEventListener('click', closeOverlay);
  $('ov-exit').addEventListener('click', async () => {
    const name = gameName(overlayGame) || t('overlay.the-game');
    const yes = await confirmBox(
      t('overlay.exit-title', { game: name }),
      t('overlay.exit-text'),
      t('overlay.exit-yes', { game: name })
    );
    if (!yes) return;
    overlayVisible = false;
    shellCall('exit_game').catch(() => {});
  });

  shellListen('vomlar://overlay-shown', async (e) => {
    overlayVisible = true;
    // Replay the entrance each time the window comes back.
    const panel = $('app');
    panel.style.animation = 'none';
    void panel.offsetWidth;
    panel.style.animation = '';
    await readShared();
    overlayGame = e && typeof e.payload === 'string' ? e.payload : '';
    $('ov-game').textContent = gameName(overlayGame);
    show('friends');
    if (typeof window.onOverlayShown === 'function') {
      try {
        window.onOverlayShown();
      } catch (err) {
        console.error(err);
      }
    }
  });
  shellListen('vomlar://overlay-hidden', () => {
    overlayVisible = false;
  });

  // Registered on the window in the capture phase before any other script loads, so these keys
  // are decided here first (after the confirm box's Escape).
  window.addEventListener(
    'keydown',
    (e) => {
      const shiftTab = e.key === 'Tab' && e.shiftKey;
      const keyboardOpen = typeof window.oskOpen === 'function' && window.oskOpen();
      const pickerOpen = typeof window.namePickerOpen === 'function' && window.namePickerOpen();
      if (shiftTab || (e.key === 'Escape' && !keyboardOpen && !pickerOpen)) {
        e.preventDefault();
        closeOverlay();
      }
    },
    true
  );
}

// ---------------------------------------------------------------------------------------------
// The session as every script sees it

// The native side owns the session, the display name and the Last.fm link, which every launcher
// window shares. This page keeps a copy: it reads the record again when its window is shown and
// takes every change announced as "vomlar://shared", so a change made in any window shows in all.
// In web mode the page itself owns them, and other tabs hear of a change through storage events.

const SESSION_KEY = 'vomlar.session';
const SHARED_KEY = 'vomlar.shared';

function setWallet(address, tok) {
  wallet = address ? String(address).toLowerCase() : null;
  if (!wallet) token = null;
  else if (tok) token = String(tok);
  if (!wallet) {
    displayName = '';
    lastfmLink = null;
  }

  const button = $('wallet-btn');
  button.textContent = walletLabel();
  button.classList.toggle('on', !!wallet);
  $('logout-btn').hidden = !wallet;
  $('w-off').hidden = !!wallet;
  $('w-on').hidden = !wallet;
  $('w-addr').textContent = wallet || '';
  $('connect-box').hidden = true;

  if (wallet && typeof loadWallet === 'function') loadWallet();
  runHooks(sessionHooks);
}

function cleanLink(link) {
  return link && typeof link === 'object' ? { linked: link.linked === true, user: typeof link.user === 'string' ? link.user : '' } : null;
}

// Takes a record {session, name, nameRevision, lastfm} from the owner.
function takeShared(record) {
  if (!record || typeof record !== 'object') return;
  const s = record.session && typeof record.session === 'object' ? record.session : null;
  const address = s && typeof s.address === 'string' && s.address ? s.address.toLowerCase() : null;
  const name = address && typeof record.name === 'string' ? record.name : '';
  const link = address ? cleanLink(record.lastfm) : null;
  if (Number.isSafeInteger(record.nameRevision)) nameRevision = record.nameRevision;
  const changed = name !== displayName || JSON.stringify(link) !== JSON.stringify(lastfmLink);
  displayName = name;
  lastfmLink = link;
  // Another wallet, or the same one signed in anew (a new token), is a new session for every script.
  const tok = address && s.token !== undefined && s.token !== null ? String(s.token) : '';
  if (address !== wallet || (address && tok && tok !== token)) setWallet(address, tok);
  if (changed) {
    if (wallet) $('wallet-btn').textContent = walletLabel();
    runHooks(sharedHooks);
  }
}

// Web mode's record: the session in "vomlar.session", the name and the link in "vomlar.shared".
function webShared() {
  const session = webSession();
  let kept = null;
  try {
    kept = JSON.parse(localStorage.getItem(SHARED_KEY) || 'null');
  } catch (err) {
    kept = null;
  }
  const mine = session && kept && typeof kept === 'object' && kept.address === session.address;
  return {
    session,
    name: mine && typeof kept.name === 'string' ? kept.name : '',
    nameRevision: kept && Number.isSafeInteger(kept.nameRevision) ? kept.nameRevision : 0,
    lastfm: mine ? cleanLink(kept.lastfm) : null,
  };
}

function keepWebShared(name, revision, link) {
  try {
    localStorage.setItem(SHARED_KEY, JSON.stringify({ address: wallet, name, nameRevision: revision, lastfm: link }));
  } catch (err) {
    // Storage switched off or full: this tab still shows it.
  }
}

async function readShared() {
  if (!SHELL) {
    takeShared(webShared());
    return;
  }
  try {
    takeShared(await shellCall('shared'));
  } catch (err) {
    // The copy stays; the next showing or announcement brings the truth.
  }
}

// The owner's answer to this page's write. If it names another session, the page's own session
// is about to change by announcement; the answer then says nothing about this player.
function takeOwnAnswer(record) {
  const s = record && record.session;
  if (s && typeof s.address === 'string' && s.address.toLowerCase() === wallet) takeShared(record);
}

// `since`: the revision an answer was asked under, so a newer name (chosen meanwhile, in any
// window) is not undone by it; null for the player's own choice, which always wins.
async function shareName(name, since) {
  if (!wallet) return;
  if (SHELL) {
    try {
      takeOwnAnswer(await shellCall('set_name', { address: wallet, name, since }));
    } catch (err) {
      // Not kept: the next load asks the service again.
    }
    return;
  }
  const record = webShared();
  if (since !== null && since !== record.nameRevision) return;
  keepWebShared(name, record.nameRevision + 1, record.lastfm);
  takeOwnAnswer(webShared());
}

async function shareLastfm(link) {
  if (!wallet) return;
  if (SHELL) {
    try {
      takeOwnAnswer(await shellCall('set_lastfm', { address: wallet, linked: link.linked, user: link.user }));
    } catch (err) {
      // Not kept: the next check asks the service again.
    }
    return;
  }
  const record = webShared();
  keepWebShared(record.name, record.nameRevision, cleanLink(link));
  takeOwnAnswer(webShared());
}

// Ends `tok` at the service (`{ all: true }`: every session of its player). Answers the response,
// or null when the call failed; Log out does not wait for it.
function signOutAtService(tok, body) {
  if (!tok) return Promise.resolve(null);
  return fetch(API + '/signout', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + tok },
    body: JSON.stringify(body || {}),
  }).catch(() => null);
}

// Forgets the session here, in every window: nothing the service answers can keep it.
function forgetSession() {
  if (SHELL) shellCall('clear_session').catch(() => {});
  else webSession(null);
  setWallet(null);
  show('library');
}

function logOut() {
  signOutAtService(token, {});
  forgetSession();
}

// With a record: keep it. With null: forget it. With nothing: read back a valid one, or null.
function webSession(record) {
  try {
    if (record) {
      localStorage.setItem(SESSION_KEY, JSON.stringify(record));
      return record;
    }
    if (record === null) {
      localStorage.removeItem(SESSION_KEY);
      localStorage.removeItem(SHARED_KEY);
      return null;
    }
    const raw = localStorage.getItem(SESSION_KEY);
    if (raw === null) return null;
    let kept = null;
    try {
      kept = JSON.parse(raw);
    } catch (err) {
      kept = null;
    }
    const valid =
      kept &&
      typeof kept.token === 'string' &&
      kept.token !== '' &&
      typeof kept.address === 'string' &&
      /^0x[0-9a-f]{40}$/.test(kept.address) &&
      typeof kept.exp === 'number' &&
      kept.exp > Date.now();
    if (valid) return kept;
    localStorage.removeItem(SESSION_KEY);
    return null;
  } catch (err) {
    return null; // storage switched off or full: nothing kept, nothing restored
  }
}

function wireShared() {
  if (SHELL) {
    shellListen('vomlar://shared', (e) => takeShared(e ? e.payload : null));
    // The overlay reads it each time it is shown (setupOverlay); the main window when it comes back.
    if (!OVERLAY) {
      document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'visible') readShared();
      });
    }
  } else {
    window.addEventListener('storage', (e) => {
      if (e.key === SESSION_KEY || e.key === SHARED_KEY || e.key === null) readShared();
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Start-up

function wireNavigation() {
  for (const x of VIEWS) {
    $('nav-' + x).addEventListener('click', () => {
      show(x);
      // The controller keeps its place on the bar, where LB and RB step on from.
      if (!document.body.classList.contains('padnav')) focusView(x);
    });
  }
  for (const button of document.querySelectorAll('.tabs [data-tab]')) {
    button.addEventListener('click', () => tab(button.dataset.tab));
  }
  for (const k of Object.keys(GAMES)) $('game-' + k).addEventListener('click', () => setGame(k));
  $('logout-btn').addEventListener('click', logOut);
}

if (WEB) document.documentElement.classList.add('web');
wireNavigation();
wireTabs();
banner(GAMES[game]);
wireConfirm();
wirePlay();

// A new language redraws what the scripts wrote: the header, the game shown, its tab and the view.
$('wallet-btn').textContent = walletLabel();
languageHooks.push(() => {
  $('wallet-btn').textContent = walletLabel();
  runHooks(gameHooks, game);
  runHooks(tabHooks, curTab);
  runHooks(viewHooks, view);
  runHooks(sharedHooks);
});
wireUpdates();
wireShared();
if (OVERLAY) setupOverlay();
