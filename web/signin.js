'use strict';
// Wallet sign-in: the hand-off to the player's browser, where a wallet signs, and the claim that
// brings the session back to be kept (by the native side, or in web mode in local storage).
const ADDRESS = /^0x[0-9a-fA-F]{40}$/;
const CLAIM_EVERY_MS = 2000;
const CLAIM_FOR_MS = 5 * 60 * 1000;
const CLAIM_TIMEOUT_MS = 15000;

let attemptCounter = 0; // every attempt takes the next number; none is reused
let currentAttempt = 0; // 0 while no attempt is in progress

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
  const code = (id.slice(0, 4) + '-' + id.slice(4, 8)).toUpperCase();
  $('connect-code').textContent = code;
  announce(t('signin.connect-code', { code }));
  $('addr-msg').textContent = '';
  $('connect-box').hidden = false;
  show('wallet');
  $('wallet-btn').textContent = t('signin.waiting');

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
      // The owner now holds the new session: its record signs this window in (its announcement
      // may already have).
      await readShared();
      if (wallet !== address) setWallet(address, answer.token);
      return;
    }
    if (!isCurrent()) return;
    endAttempt();
    const reason = answer && typeof answer.error === 'string' && answer.error ? answer.error : '';
    $('addr-msg').textContent = reason ? t('signin.refused-reason', { reason }) : t('signin.refused');
    return;
  }
  if (isCurrent()) {
    endAttempt();
    $('addr-msg').textContent = t('signin.timed-out');
  }
}

function cancelConnect() {
  endAttempt();
  $('connect-box').hidden = true;
}

async function restoreSession() {
  setWallet(null);
  await readShared();
}

// Signed in: any attempt still polling has nothing left to do.
sessionHooks.push(() => {
  if (wallet) currentAttempt = 0;
});

$('wallet-btn').addEventListener('click', () => {
  connect().catch((err) => console.error(err));
});
$('connect-cancel').addEventListener('click', cancelConnect);
restoreSession();
