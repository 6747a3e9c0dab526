// Game windows in headless Chromium: the composed page scripts injected at document start,
// every frame or top document only, behind a recording stand-in for the launcher's IPC bridge,
// a scriptable controller behind navigator.getGamepads and a switch for window focus.
import { chromium } from 'playwright-core';

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--headless',
  '--disable-gpu',
  '--disable-quic',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--host-resolver-rules=MAP *.test 127.0.0.1',
  '--ignore-certificate-errors',
];

export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

// Runs first in every document: the controller and focus the tests steer.
const INPUT_STANDINS = `(() => {
  const actuator = { type: 'dual-rumble', playEffect() { return Promise.resolve('complete'); } };
  let pads = [null, null, null, null];
  const button = (v) => {
    if (v && typeof v === 'object') return { pressed: !!v.pressed, touched: !!v.pressed || v.value > 0, value: +v.value || 0 };
    const value = +v || 0;
    return { pressed: value >= 0.5, touched: value > 0, value };
  };
  Object.defineProperty(window, '__vomlarTestPad', { value(state) {
    if (!state) { pads = [null, null, null, null]; return; }
    const buttons = [];
    for (let i = 0; i < 17; i++) buttons.push(button(state.buttons ? state.buttons[i] : 0));
    const axes = [0, 1, 2, 3].map((i) => (state.axes ? +state.axes[i] || 0 : 0));
    pads = [{ id: 'Test Pad (STANDARD GAMEPAD)', index: 0, connected: state.connected !== false, mapping: 'standard',
      timestamp: performance.now(), axes, buttons, vibrationActuator: actuator }, null, null, null];
  } });
  Object.defineProperty(window, '__vomlarTestActuator', { value: actuator });
  let focused = true;
  Object.defineProperty(window, '__vomlarTestFocus', { value(on) { focused = !!on; } });
  Navigator.prototype.getGamepads = function getGamepads() { return pads; };
  Document.prototype.hasFocus = function hasFocus() { return focused; };
})();`;

// Top document only, like the launcher's own bridge script.
const shellStandIn = (mode) => `(() => {
  const mode = ${JSON.stringify(mode)};
  const record = window.__vomlarTestShell;
  Object.defineProperty(window, '__SHELL__', { configurable: true, value: {
    invoke(command, args) {
      if (mode === 'throw') throw new Error('bridge closed');
      const sent = record(command, args === undefined ? null : args);
      return mode === 'reject' ? sent.then(() => Promise.reject('Not allowed')) : sent.then(() => null);
    },
    listen() { return Promise.resolve(() => {}); },
  } });
})();`;

// Last in every document: stands for the game, recording what reaches it.
const RECORDER = `(() => {
  const log = [];
  Object.defineProperty(window, '__vomlarTestEvents', { value: log });
  const types = ['keydown', 'keyup', 'mousedown', 'mouseup', 'mousemove', 'pointermove', 'pointerdown', 'pointerup',
    'click', 'fullscreenchange', 'webkitfullscreenchange'];
  const name = (t) => t === window ? 'window' : t === document ? 'document' : t && t.nodeName ? t.nodeName.toLowerCase() : String(t);
  for (const type of types) {
    window.addEventListener(type, (e) => log.push({ type: e.type, code: e.code, key: e.key, shiftKey: e.shiftKey,
      button: e.button, buttons: e.buttons, movementX: e.movementX, movementY: e.movementY, clientX: e.clientX,
      clientY: e.clientY, screenX: e.screenX, screenY: e.screenY, pointerType: e.pointerType, target: name(e.target),
      defaultPrevented: e.defaultPrevented, bubbles: e.bubbles, trusted: e.isTrusted, at: performance.now() }), true);
  }
  window.addEventListener('message', (e) => {
    const d = e.data;
    if (d && typeof d === 'object' && typeof d.type === 'string' && d.type.startsWith('vomlar:')) {
      log.push({ type: 'message', data: d, fromParent: window.parent !== window && e.source === window.parent });
    }
  });
})();`;

const topOnly = (text) => `if (window === window.top) {\n${text}\n}`;

export const hostOf = (frame) => {
  try {
    return new URL(frame.url()).hostname;
  } catch {
    return '';
  }
};

export async function waitFor(check, { timeout = 20000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

// Opens a game window on `address` with `scripts` ({text, frames: 'all' | 'top'}) in order.
// shell: 'record' | 'reject' | 'throw' | 'none'. before: scripts run ahead of the page scripts.
// clock: a start time in ms to run the page on a paused fake clock.
export async function openGame(browser, address, { scripts = [], shell = 'record', before = [], clock = null, viewport } = {}) {
  const ctx = await browser.newContext({ ignoreHTTPSErrors: true, viewport: viewport || { width: 1280, height: 720 } });
  // A paused clock: timers run only when a test moves time with page.clock.runFor().
  if (clock !== null) {
    await ctx.clock.install({ time: clock });
    await ctx.clock.pauseAt(clock + 1000);
  }
  const calls = [];
  await ctx.exposeBinding('__vomlarTestShell', ({ frame }, command, args) => {
    calls.push({ command, args, from: frame.url() });
  });
  await ctx.addInitScript(INPUT_STANDINS);
  for (const text of before) await ctx.addInitScript(text);
  if (shell !== 'none') await ctx.addInitScript(topOnly(shellStandIn(shell)));
  for (const s of scripts) await ctx.addInitScript(s.frames === 'top' ? topOnly(s.text) : s.text);
  await ctx.addInitScript(RECORDER);
  const page = await ctx.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  if (address) await page.goto(address);

  const game = {
    ctx,
    page,
    calls,
    errors,
    commands: (name) => calls.filter((c) => c.command === name).map((c) => c.args),
    frame: (host) => {
      const found = page.frames().filter((f) => hostOf(f) === host);
      if (found.length !== 1) throw new Error(`expected one frame on ${host}, found ${found.length}`);
      return found[0];
    },
    each: (fn, arg) => Promise.all(page.frames().map((f) => f.evaluate(fn, arg))),
    setPad: (state) => game.each((s) => window.__vomlarTestPad(s), state ?? null),
    setFocus: (on) => game.each((v) => window.__vomlarTestFocus(v), on),
    events: (frame = page.mainFrame(), filter = {}) =>
      frame.evaluate((f) => window.__vomlarTestEvents.filter((e) => Object.keys(f).every((k) => e[k] === f[k])), filter),
    clearEvents: () => game.each(() => (window.__vomlarTestEvents.length = 0)),
    // The native side's script for the overlay: a post to the top document's own window.
    padHold: (on) => page.evaluate((v) => window.postMessage({ type: 'vomlar:pad-hold', on: v }, '*'), on),
    close: () => ctx.close(),
  };
  return game;
}

// Ways a page stops being in front, each fired in the top document.
export const PAGE_LEAVES = {
  blur: () => window.dispatchEvent(new FocusEvent('blur')),
  'visibilitychange to hidden': () => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  },
  pagehide: () => window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: true })),
};

// Stops the top document's animation frames, as a minimised or covered window does, and waits
// until the last one queued has run.
export async function stopFrames(page) {
  await page.evaluate(async () => {
    window.requestAnimationFrame = () => 0;
    await new Promise((resolve) => setTimeout(resolve, 250));
  });
}
