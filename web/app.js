'use strict';
// The launcher page's skeleton: page-global state, the game catalogue, the shared helpers every
// later script uses, the play flow, overlay mode and wallet sign-in. All scripts of the page share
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
let overlayVisible = false;
let overlayGame = '';

const VIEWS = ['library', 'friends', 'social', 'profile', 'wallet', 'settings'];
const TABS = ['overview', 'highscores', 'characters'];

// Other scripts append to these at load; the owner runs them after each change.
const viewHooks = [];
const sessionHooks = [];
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
  return (Number.isFinite(x) ? x : 0).toLocaleString('en-US');
}

function walletLabel() {
  if (!wallet) return 'Connect wallet';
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

function shellListen(event, handler) {
  if (!SHELL) return;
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
  }
  for (const k of Object.keys(GAMES)) $('pane-overview-' + k).hidden = !(t === 'overview' && k === game);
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
    link.title = G.token.symbol + ' on ' + G.token.chain;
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
    video.pause();
    if (video.hasAttribute('src')) {
      video.removeAttribute('src');
      video.load(); // stops any download still running
    }
    video.removeAttribute('poster');
    video.hidden = true;
    pic.hidden = false;
  }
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
  $('confirm-no').focus();
  return new Promise((resolve) => {
    confirmAnswer = resolve;
  });
}

window.confirmOpen = () => confirmAnswer !== null;
window.confirmCancel = () => answerConfirm(false);

function wireConfirm() {
  $('confirm-no').addEventListener('click', () => answerConfirm(false));
  $('confirm-yes').addEventListener('click', () => answerConfirm(true));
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
  return keys.map((k) => gameName(k) || k).join(' and ');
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
      'Switch to ' + (G ? G.name : g) + '?',
      names + ' is running. Switching closes it, and anything not saved in it is lost.',
      'Close ' + names + ' and play'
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
    button.disabled = true;
    try {
      await launch(game);
    } catch (err) {
      // The game window reports its own trouble; the button only guards against double starts.
    }
    setTimeout(() => {
      button.disabled = false;
    }, 800);
  });
}

function notice(text) {
  const strip = $('upd');
  strip.textContent = text;
  strip.hidden = false;
}

function wireUpdates() {
  shellListen('vomlar://updating', (e) => {
    const version = e && e.payload !== undefined && e.payload !== null ? String(e.payload) : '';
    notice('Updating VOMLAR to ' + version + '. It restarts by itself in a moment.');
  });
  shellListen('vomlar://updated-later', () => {
    notice('A VOMLAR update is ready. It installs the next time you start VOMLAR.');
  });
}

// ---------------------------------------------------------------------------------------------
// Overlay mode

function closeOverlay() {
  overlayVisible = false;
  if (SHELL) shellCall('toggle_overlay').catch(() => {});
}

// The session kept by the native side is the shared truth; the overlay catches up each time it shows.
async function followKeptSession() {
  let kept = null;
  try {
    kept = await shellCall('session');
  } catch (err) {
    return;
  }
  const address = kept && typeof kept.address === 'string' && kept.address ? kept.address.toLowerCase() : null;
  if (address === wallet) return;
  setWallet(address, address && kept.token !== undefined && kept.token !== null ? String(kept.token) : '');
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
    const name = gameName(overlayGame) || 'the game';
    const yes = await confirmBox(
      'Exit ' + name + '?',
      'The game closes and you go back to the VOMLAR library. Anything not saved in it is lost.',
      'Exit ' + name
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
    await followKeptSession();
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
  // are decided here first.
  window.addEventListener(
    'keydown',
    (e) => {
      if (e.key === 'Escape' && window.confirmOpen()) {
        e.preventDefault();
        e.stopImmediatePropagation();
        window.confirmCancel();
        return;
      }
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
// Wallet sign-in and the session

const SESSION_KEY = 'vomlar.session';
const ADDRESS = /^0x[0-9a-fA-F]{40}$/;
const CLAIM_EVERY_MS = 2000;
const CLAIM_FOR_MS = 5 * 60 * 1000;
const CLAIM_TIMEOUT_MS = 15000;

let attemptCounter = 0; // every attempt takes the next number; none is reused
let currentAttempt = 0; // 0 while no attempt is in progress

function setWallet(address, tok) {
  wallet = address ? String(address).toLowerCase() : null;
  if (!wallet) token = null;
  else if (tok) token = String(tok);
  if (!wallet) displayName = '';
  if (wallet) currentAttempt = 0; // signed in: any attempt still polling has nothing left to do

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

function logOut() {
  if (SHELL) shellCall('clear_session').catch(() => {});
  else webSession(null);
  setWallet(null);
  show('library');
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

function tokenExpiry(tok) {
  try {
    let part = String(tok).split('.')[0].replace(/-/g, '+').replace(/_/g, '/');
    while (part.length % 4) part += '=';
    const bytes = Uint8Array.from(atob(part), (c) => c.charCodeAt(0));
    const claims = JSON.parse(new TextDecoder().decode(bytes));
    const exp = claims && Number(claims.exp);
    return Number.isFinite(exp) && exp > 0 ? exp : 0;
  } catch (err) {
    return 0;
  }
}

function toHex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// Web Crypto's digest exists only in secure contexts; a page served over plain HTTP on a LAN
// address is not one, so sign-in falls back to this small SHA-256.
function sha256Fallback(bytes) {
  const K = new Uint32Array([
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
    0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
    0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
    0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2,
  ]);
  const H = new Uint32Array([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);
  const length = bytes.length;
  const padded = new Uint8Array(((length + 9 + 63) >> 6) << 6);
  padded.set(bytes);
  padded[length] = 0x80;
  const data = new DataView(padded.buffer);
  data.setUint32(padded.length - 8, Math.floor(length / 0x20000000));
  data.setUint32(padded.length - 4, (length << 3) >>> 0);
  const w = new Uint32Array(64);
  const rotr = (x, n) => (x >>> n) | (x << (32 - n));
  for (let off = 0; off < padded.length; off += 64) {
    for (let i = 0; i < 16; i++) w[i] = data.getUint32(off + i * 4);
    for (let i = 16; i < 64; i++) {
      const s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >>> 3);
      const s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >>> 10);
      w[i] = (w[i - 16] + s0 + w[i - 7] + s1) >>> 0;
    }
    let [a, b, c, d, e, f, g, h] = H;
    for (let i = 0; i < 64; i++) {
      const t1 = (h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i]) >>> 0;
      const t2 = ((rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) >>> 0;
      h = g;
      g = f;
      f = e;
      e = (d + t1) >>> 0;
      d = c;
      c = b;
      b = a;
      a = (t1 + t2) >>> 0;
    }
    H[0] += a;
    H[1] += b;
    H[2] += c;
    H[3] += d;
    H[4] += e;
    H[5] += f;
    H[6] += g;
    H[7] += h;
  }
  const out = new Uint8Array(32);
  const outView = new DataView(out.buffer);
  H.forEach((word, i) => outView.setUint32(i * 4, word));
  return out;
}

async function sha256Hex(text) {
  const bytes = new TextEncoder().encode(text);
  if (window.crypto && crypto.subtle && typeof crypto.subtle.digest === 'function') {
    return toHex(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)));
  }
  return toHex(sha256Fallback(bytes));
}

function wait(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Any answer that is not JSON, and any network failure, throws: the caller asks again later.
async function claimSession(secret) {
  const controller = typeof AbortController === 'function' ? new AbortController() : null;
  const timer = controller ? setTimeout(() => controller.abort(), CLAIM_TIMEOUT_MS) : 0;
  try {
    const res = await fetch(API + '/handoff', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ action: 'claim', secret, login: true }),
      signal: controller ? controller.signal : undefined,
    });
    return await res.json();
  } finally {
    clearTimeout(timer);
  }
}

function endAttempt() {
  currentAttempt = 0;
  $('wallet-btn').textContent = walletLabel();
}

async function keepSession(address, tok, career) {
  const exp = tokenExpiry(tok);
  if (SHELL) await shellCall('set_session', { token: tok, address, career: career || address, expiresAt: exp });
  else webSession({ token: tok, address, exp });
}

async function connect() {
  if (wallet || currentAttempt) {
    show('wallet');
    return;
  }
  const attempt = ++attemptCounter;
  currentAttempt = attempt;
  const isCurrent = () => currentAttempt === attempt;

  // The secret never leaves this function except to the claim; only its hash goes to the browser.
  const secret = toHex(crypto.getRandomValues(new Uint8Array(32)));
  const id = (await sha256Hex(secret)).slice(0, 32);
  if (!isCurrent()) return;

  window.open(WALLET_PAGE + '?h=' + id, '_blank', 'noopener');
  $('connect-code').textContent = (id.slice(0, 4) + '-' + id.slice(4, 8)).toUpperCase();
  $('addr-msg').textContent = '';
  $('connect-box').hidden = false;
  show('wallet');
  $('wallet-btn').textContent = 'Waiting for wallet…';

  const deadline = Date.now() + CLAIM_FOR_MS;
  while (isCurrent() && Date.now() < deadline) {
    await wait(CLAIM_EVERY_MS);
    if (!isCurrent()) return;
    let answer;
    try {
      answer = await claimSession(secret);
    } catch (err) {
      continue;
    }
    if (answer && answer.pending === true) continue;
    // A claim that was already on its way when the player cancelled still signs them in.
    if (answer && typeof answer.token === 'string' && answer.token && typeof answer.address === 'string' && ADDRESS.test(answer.address)) {
      const address = answer.address.toLowerCase();
      try {
        await keepSession(address, answer.token, typeof answer.career === 'string' ? answer.career : '');
      } catch (err) {
        if (isCurrent()) continue;
        return;
      }
      if (isCurrent()) endAttempt();
      setWallet(address, answer.token);
      return;
    }
    if (!isCurrent()) return;
    endAttempt();
    const reason = answer && typeof answer.error === 'string' && answer.error ? answer.error : '';
    $('addr-msg').textContent = reason ? 'Sign-in was refused: ' + reason : 'Sign-in was refused by the Gravepit server.';
    return;
  }
  if (isCurrent()) {
    endAttempt();
    $('addr-msg').textContent = 'Wallet sign-in timed out. Press Connect wallet to try again.';
  }
}

function cancelConnect() {
  endAttempt();
  $('connect-box').hidden = true;
}

async function restoreSession() {
  setWallet(null);
  if (SHELL) {
    let kept = null;
    try {
      kept = await shellCall('session');
    } catch (err) {
      return;
    }
    if (kept && typeof kept.address === 'string' && kept.address) {
      setWallet(kept.address, kept.token !== undefined && kept.token !== null ? String(kept.token) : '');
    }
  } else {
    const kept = webSession();
    if (kept) setWallet(kept.address, kept.token);
  }
}

// ---------------------------------------------------------------------------------------------
// Wallet and market: the GRAVEPIT operators register and market (the Characters tab), and the
// wallet view's balances, operators and Sandbox assets. Balances come straight from the chains'
// JSON-RPC endpoints; the market and the assets come from the service.

// Explorer and RPC addresses belong to the deployment; an empty one means "none".
const CHAINS = {
  robinhood: { name: 'Robinhood Chain', icon: 'img/robinhood.png', explorer: '@EXPLORER_ROBINHOOD@' },
  ronin: { name: 'Ronin', icon: 'img/ronin.png', explorer: '@EXPLORER_RONIN@' },
  polygon: { name: 'Polygon', icon: 'img/polygon.png', explorer: '@EXPLORER_POLYGON@' },
};

// The chains operators are minted on, in the order the game counts them.
const OP_CHAINS = ['robinhood', 'ronin'];

const TOKENS = [
  { id: 'eth', symbol: 'ETH', chain: 'robinhood', icon: 'img/robinhood.png', contract: null },
  { id: 'ron', symbol: 'RON', chain: 'ronin', icon: 'img/ronin.png', contract: null },
  { id: 'pol', symbol: 'POL', chain: 'polygon', icon: 'img/polygon.png', contract: null },
  { id: 'sand', symbol: 'SAND', chain: 'polygon', icon: 'img/sand.png', contract: '0xbbba073c31bf03b8acf7c28ef0738decf3695683' },
];

// Each chain's endpoints, tried in this order until one answers.
const RPC = {
  robinhood: ['@RPC_ROBINHOOD@'].filter(Boolean),
  ronin: ['@RPC_RONIN@'].filter(Boolean),
  polygon: ['@RPC_POLYGON@', '@RPC_POLYGON_BACKUP@'].filter(Boolean),
};

const ROSTER_FRESH_MS = 60 * 1000;
// A request that never answers must not hold the market's one load, or a balance's next endpoint, forever.
const MARKET_TIMEOUT_MS = 20000;
const RPC_TIMEOUT_MS = 10000;
const WEI_PER_TOKEN = 10n ** 18n;

// The market cache: roster null until the first successful load; a failed load keeps the last one.
const marketCache = { roster: null, answer: null, loadedAt: 0, loading: null };
let opRegister = new Map();
// One sort state for the market list and the wallet's operator cards.
const opSort = { key: 'number', dir: -1 };
let walletRun = 0; // every wallet load takes the next number; answers for an older one are dropped
let ownedAssets = null; // the wallet's Sandbox assets; null while unknown

function marketObject(x) {
  return typeof x === 'object' && x !== null && !Array.isArray(x);
}

function marketNumber(x) {
  return typeof x === 'number' && Number.isFinite(x) ? x : 0;
}

// Only web addresses become links or pictures; anything else ("javascript:", "data:") is dropped.
function marketLink(address, httpsOnly) {
  if (typeof address !== 'string' || address.length > 2048) return '';
  try {
    const url = new URL(address);
    if (url.protocol === 'https:' || (!httpsOnly && url.protocol === 'http:')) return url.href;
  } catch (err) {
    // not an address at all
  }
  return '';
}

async function marketFetch(url, init, ms) {
  const controller = typeof AbortController === 'function' ? new AbortController() : null;
  const timer = controller ? setTimeout(() => controller.abort(), ms) : 0;
  try {
    const res = await fetch(url, Object.assign({}, init, { signal: controller ? controller.signal : undefined }));
    if (!res.ok) throw new Error('HTTP ' + res.status);
    return await res.json();
  } finally {
    clearTimeout(timer);
  }
}

function opChain(op) {
  return typeof op.chain === 'string' && op.chain ? op.chain : 'robinhood';
}

function opKey(op) {
  return opChain(op) + ':' + op.tokenId;
}

// A chain the page does not know keeps its own name but shows Robinhood Chain's icon.
function chainInfo(slug) {
  if (Object.prototype.hasOwnProperty.call(CHAINS, slug)) return CHAINS[slug];
  return { name: String(slug), icon: CHAINS.robinhood.icon, explorer: '' };
}

function opMintedAt(op) {
  const t = marketNumber(op.mintedAt);
  return t > 0 ? t : 0;
}

function opListed(op) {
  return marketObject(op.listing) && typeof op.listing.eth === 'number' && Number.isFinite(op.listing.eth);
}

function opNumber(op) {
  const n = opRegister.get(opKey(op));
  return n === undefined ? 0 : n;
}

function opName(op) {
  return typeof op.name === 'string' && op.name ? op.name : '-';
}

function opRankText(op) {
  const prestige = marketNumber(op.prestige);
  return (prestige > 0 ? 'P' + prestige + ' · ' : '') + 'Rank ' + marketNumber(op.rank);
}

function opPriceText(eth) {
  return eth.toLocaleString('en-US', { maximumFractionDigits: eth < 1 ? 4 : 3 });
}

function opCurrency(op) {
  return typeof op.listing.currency === 'string' && op.listing.currency ? op.listing.currency : 'ETH';
}

function opMintDate(op) {
  const t = opMintedAt(op);
  if (!t) return '';
  const date = new Date(t);
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleDateString('en-GB', { day: 'numeric', month: 'short', year: 'numeric' });
}

function opPlayed(op) {
  const seconds = Math.max(0, marketNumber(op.secondsPlayed));
  return seconds >= 3600 ? Math.floor(seconds / 3600) + 'h played' : Math.floor(seconds / 60) + 'm played';
}

// The operator's explorer page: the market's own address for its chain first, then ours.
function opExplorer(op) {
  const slug = opChain(op);
  const chains = marketCache.answer && Array.isArray(marketCache.answer.chains) ? marketCache.answer.chains : [];
  const entry = chains.find((c) => marketObject(c) && c.chain === slug && marketLink(c.explorer));
  if (entry) {
    const base = marketLink(entry.explorer).replace(/\/+$/, '');
    return typeof entry.contract === 'string' && /^0x[0-9a-fA-F]+$/.test(entry.contract) ? base + '/token/' + entry.contract : base;
  }
  return marketLink(chainInfo(slug).explorer);
}

// Register numbers run across both chains in mint order: #1 is the first operator ever minted.
function buildRegister(list) {
  const chainRank = (op) => {
    const i = OP_CHAINS.indexOf(opChain(op));
    return i < 0 ? OP_CHAINS.length : i;
  };
  const ordered = list.slice().sort((a, b) => {
    const ta = opMintedAt(a);
    const tb = opMintedAt(b);
    if (!ta !== !tb) return ta ? -1 : 1;
    return ta - tb || chainRank(a) - chainRank(b) || a.tokenId - b.tokenId;
  });
  const register = new Map();
  for (const op of ordered) {
    const key = opKey(op);
    if (!register.has(key)) register.set(key, register.size + 1);
  }
  return register;
}

function sortedOps(list) {
  const keyOf = {
    number: opNumber,
    price: (op) => (opListed(op) ? op.listing.eth : 0),
    rank: (op) => marketNumber(op.prestige) * 1000000 + marketNumber(op.rank),
    grits: (op) => marketNumber(op.grits),
  }[opSort.key];
  return list.slice().sort((a, b) => {
    if (opSort.key === 'price' && opListed(a) !== opListed(b)) return opListed(a) ? -1 : 1;
    return (keyOf(a) - keyOf(b)) * opSort.dir || opNumber(b) - opNumber(a);
  });
}

// Answer fields are checked once here, so drawing never meets an operator it cannot number.
function cleanRoster(answer) {
  const list = marketObject(answer) && Array.isArray(answer.roster) ? answer.roster : [];
  const seen = new Set();
  return list.filter((op) => {
    if (!marketObject(op) || typeof op.tokenId !== 'number' || !Number.isFinite(op.tokenId)) return false;
    if (op.chain !== undefined && typeof op.chain !== 'string') return false;
    const key = opKey(op);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

function loadRoster(force) {
  if (marketCache.loading) return marketCache.loading;
  if (!force && marketCache.roster && Date.now() - marketCache.loadedAt < ROSTER_FRESH_MS) {
    drawOps();
    return Promise.resolve(marketCache.roster);
  }
  marketCache.loading = (async () => {
    try {
      const answer = await marketFetch(API + '/operators', {}, MARKET_TIMEOUT_MS);
      const roster = cleanRoster(answer);
      marketCache.roster = roster;
      marketCache.answer = marketObject(answer) ? answer : {};
      marketCache.loadedAt = Date.now();
      opRegister = buildRegister(roster);
    } catch (err) {
      // Unreachable or unreadable: the last roster stays.
    }
    marketCache.loading = null;
    drawOps();
    if (wallet) renderNfts();
    return marketCache.roster;
  })();
  drawOps();
  return marketCache.loading;
}

function opRow(op) {
  const chain = chainInfo(opChain(op));
  const row = el('div', 'op');

  row.append(img(chain.icon, 'op-chain', chain.name));

  const number = el('div', 'op-num');
  const n = opNumber(op);
  const mark = el('div', 'accent', n ? '#' + n : '#' + op.tokenId);
  mark.title = chain.name + ' token #' + op.tokenId;
  number.append(mark, el('div', 'op-sub', opMintDate(op)));
  row.append(number);

  const name = el('div', 'op-name', opName(op));
  name.title = opName(op);
  row.append(name);

  row.append(el('div', 'op-rank', opRankText(op)));

  const grits = el('div', 'op-grits');
  grits.append(el('div', null, fmt(marketNumber(op.grits)) + ' GRITS'), el('div', 'op-sub', opPlayed(op)));
  row.append(grits);

  const owner = el('div', 'op-owner mono', typeof op.owner === 'string' ? short(op.owner) : '');
  if (typeof op.owner === 'string') owner.title = op.owner;
  row.append(owner);

  const price = el('div', 'op-price');
  if (opListed(op)) {
    price.append(el('div', null, opPriceText(op.listing.eth) + ' ' + opCurrency(op)));
    const usd = marketNumber(op.listing.usd);
    if (usd > 0) price.append(el('div', 'op-sub', '$' + fmt(usd)));
    const url = marketLink(op.listing.url);
    if (url) {
      const buy = el('a', 'op-buy', 'BUY');
      buy.href = url;
      buy.target = '_blank';
      buy.rel = 'noopener';
      price.append(buy);
    }
  } else {
    price.append(el('div', 'op-sub', 'Not for sale'));
  }
  row.append(price);

  const explorer = opExplorer(op);
  if (explorer) {
    const link = el('a', 'op-explorer', '↗');
    link.href = explorer;
    link.target = '_blank';
    link.rel = 'noopener';
    link.title = 'View on explorer';
    link.setAttribute('aria-label', 'View on explorer');
    row.append(link);
  } else {
    row.append(el('span'));
  }
  return row;
}

function drawOps() {
  const list = $('ops');
  if (!list) return;
  const roster = marketCache.roster;
  if (!roster) {
    list.replaceChildren(el('p', 'note', marketCache.loading ? 'Loading operators…' : 'Could not reach the GRAVEPIT market. Try again in a moment.'));
  } else if (!roster.length) {
    list.replaceChildren(el('p', 'note', 'No operators minted yet.'));
  } else {
    list.replaceChildren(...sortedOps(roster).map(opRow));
  }
}

function chooseSort(key) {
  if (opSort.key === key) opSort.dir = -opSort.dir;
  else {
    opSort.key = key;
    opSort.dir = key === 'price' ? 1 : -1; // cheapest first
  }
  for (const button of document.querySelectorAll('#ops-sorts [data-sort]')) {
    button.setAttribute('aria-pressed', button.dataset.sort === opSort.key ? 'true' : 'false');
  }
  drawOps();
  if (wallet) renderNfts();
}

function wireSorts() {
  for (const button of document.querySelectorAll('#ops-sorts [data-sort]')) {
    button.addEventListener('click', () => chooseSort(button.dataset.sort));
  }
}

// ---- Balances

function balanceCall(token, address) {
  if (!token.contract) return { method: 'eth_getBalance', params: [address, 'latest'] };
  const owner = address.replace(/^0x/i, '').toLowerCase().padStart(64, '0');
  return { method: 'eth_call', params: [{ to: token.contract, data: '0x70a08231' + owner }, 'latest'] };
}

// The token's balance in whole tokens, or null when no endpoint gave a readable one.
async function rpcBalance(token, address) {
  const call = balanceCall(token, address);
  for (const endpoint of RPC[token.chain] || []) {
    let answer;
    try {
      answer = await marketFetch(
        endpoint,
        {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: call.method, params: call.params }),
        },
        RPC_TIMEOUT_MS
      );
    } catch (err) {
      continue;
    }
    const result = marketObject(answer) ? answer.result : undefined;
    // A quantity that is not hexadecimal is as good as no answer: the next endpoint may do better.
    if (typeof result !== 'string' || !/^0x[0-9a-fA-F]*$/.test(result)) continue;
    const wei = result === '0x' ? 0n : BigInt(result);
    // Divide as integers first, so large balances never lose their whole part to rounding.
    return Number(wei / WEI_PER_TOKEN) + Number(wei % WEI_PER_TOKEN) / 1e18;
  }
  return null;
}

function amount(value) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return '-';
  if (value === 0) return '0';
  if (value < 0.0001) return '<0.0001';
  if (value < 1) return value.toLocaleString('en-US', { maximumFractionDigits: 4 });
  if (value < 1000) return value.toLocaleString('en-US', { maximumFractionDigits: 2 });
  return value.toLocaleString('en-US', { maximumFractionDigits: 0 });
}

function tokenCell(token, run, address) {
  const chain = CHAINS[token.chain];
  const cell = el('div', 'w-token');
  cell.dataset.token = token.id;
  const value = el('span', 'w-val', '…');
  const line = el('div', 'w-amt');
  line.append(value, ' ', el('b', null, token.symbol));
  const text = el('div');
  text.append(line, el('div', 'w-chain', chain.name));
  cell.append(img(token.icon, 'w-icon', chain.name), text);
  rpcBalance(token, address).then((balance) => {
    if (run !== walletRun) return;
    // Long amounts may wrap, but only after a group separator.
    const groups = amount(balance).split(',');
    value.replaceChildren();
    groups.forEach((group, i) => {
      if (i) value.append(el('wbr'));
      value.append(group + (i < groups.length - 1 ? ',' : ''));
    });
  });
  return cell;
}

function loadWallet() {
  const run = ++walletRun;
  const address = wallet;
  if (!address) return;

  $('w-tokens').replaceChildren(...TOKENS.map((t) => tokenCell(t, run, address)));

  ownedAssets = null;
  marketFetch(API + '/props?owner=' + encodeURIComponent(address), {}, MARKET_TIMEOUT_MS).then(
    (answer) => {
      if (run !== walletRun) return;
      ownedAssets = marketObject(answer) && Array.isArray(answer.owned) ? answer.owned.filter(marketObject) : [];
      renderNfts();
    },
    () => {
      if (run !== walletRun) return;
      ownedAssets = [];
      renderNfts();
    }
  );

  // The forced load is marked in progress before the first draw, so the groups say "Loading…".
  loadRoster(true);
  renderNfts();
}

function nftHead(icon, name, count) {
  const head = el('h3', 'nft-head');
  head.append(img(icon, 'nft-icon', ''), el('span', null, name));
  if (count !== null) head.append(el('span', 'count', String(count)));
  return head;
}

function opFaceSize(name) {
  const n = Array.from(name).length;
  return n <= 5 ? 40 : n <= 8 ? 28 : n <= 11 ? 22 : n <= 15 ? 17 : 14;
}

function opCard(op) {
  const name = opName(op);
  const card = el('div', 'nft');
  const face = el('div', 'nft-face', name);
  face.style.fontSize = opFaceSize(name) + 'px';
  card.append(face, el('h4', 'nft-name', name));
  card.append(el('div', 'nft-sub', 'Operator #' + (opNumber(op) || op.tokenId) + ' · ' + opRankText(op)));
  card.append(
    el('div', 'nft-sub', opListed(op) ? 'Listed for ' + opPriceText(op.listing.eth) + ' ' + opCurrency(op) : fmt(marketNumber(op.grits)) + ' GRITS')
  );
  return card;
}

function assetCard(asset) {
  const url = marketLink(asset.url);
  const card = el(url ? 'a' : 'div', 'nft');
  if (url) {
    card.href = url;
    card.target = '_blank';
    card.rel = 'noopener';
  }
  const face = el('div', 'nft-face', 'S');
  face.style.fontSize = '40px';
  const picture = marketLink(asset.image, true);
  if (picture) {
    const pic = img(picture, 'nft-pic', '');
    pic.loading = 'lazy';
    pic.addEventListener('error', () => pic.replaceWith(face));
    card.append(pic);
  } else {
    card.append(face);
  }
  const id = typeof asset.tokenId === 'string' || typeof asset.tokenId === 'number' ? String(asset.tokenId) : '';
  const name = typeof asset.name === 'string' && asset.name ? asset.name : id ? 'ASSET #' + id : 'ASSET';
  card.append(el('h4', 'nft-name', name), el('div', 'nft-sub', 'The Sandbox ASSET'));
  return card;
}

function renderNfts() {
  const box = $('w-nfts');
  if (!wallet || !box) return;
  const roster = marketCache.roster;
  const mine = roster ? roster.filter((op) => typeof op.owner === 'string' && op.owner.toLowerCase() === wallet) : [];
  const parts = [];
  for (const slug of OP_CHAINS) {
    const chain = CHAINS[slug];
    const here = mine.filter((op) => opChain(op) === slug);
    const group = el('section', 'nft-group');
    group.dataset.chain = slug;
    group.append(nftHead(chain.icon, chain.name, roster ? here.length : null));
    const grid = el('div', 'nft-grid');
    if (!roster) {
      grid.append(el('p', 'note', marketCache.loading ? 'Loading…' : 'Could not reach the GRAVEPIT market.'));
    } else if (!here.length) {
      grid.append(el('p', 'note', 'No GRAVEPIT operators on ' + chain.name + '.'));
    } else {
      grid.append(...sortedOps(here).map(opCard));
    }
    group.append(grid);
    parts.push(group);
  }
  if (ownedAssets && ownedAssets.length) {
    const group = el('section', 'nft-group');
    group.dataset.chain = 'polygon';
    group.append(nftHead(CHAINS.polygon.icon, CHAINS.polygon.name, ownedAssets.length));
    const grid = el('div', 'nft-grid');
    grid.append(...ownedAssets.map(assetCard));
    group.append(grid);
    parts.push(group);
  }
  box.replaceChildren(...parts);
}

// Signing out forgets the last wallet's numbers at once; answers still on their way are dropped.
sessionHooks.push(() => {
  if (wallet) return;
  walletRun++;
  ownedAssets = null;
  $('w-tokens').replaceChildren();
  $('w-nfts').replaceChildren();
});

// ---------------------------------------------------------------------------------------------
// Start-up

function wireNavigation() {
  for (const x of VIEWS) $('nav-' + x).addEventListener('click', () => show(x));
  for (const button of document.querySelectorAll('.tabs [data-tab]')) {
    button.addEventListener('click', () => tab(button.dataset.tab));
  }
  for (const k of Object.keys(GAMES)) $('game-' + k).addEventListener('click', () => setGame(k));
  $('wallet-btn').addEventListener('click', () => {
    connect().catch((err) => console.error(err));
  });
  $('logout-btn').addEventListener('click', logOut);
  $('w-disconnect').addEventListener('click', logOut);
  $('connect-cancel').addEventListener('click', cancelConnect);
}

if (WEB) document.documentElement.classList.add('web');
wireNavigation();
banner(GAMES[game]);
wireSorts();
restoreSession();
wireConfirm();
wirePlay();
wireUpdates();
if (typeof loadRoster === 'function') loadRoster();
if (OVERLAY) setupOverlay();
