#!/usr/bin/env node
// Cost per animation frame of the launcher page's controller loop (pad.js) in Chromium, against
// an empty requestAnimationFrame loop served in its place, measured in the same run. Also counts
// the page's DOM writes while the pad state does not change, which should be none.
//
//   node bench/page/pad_frame_cost.mjs [--web <build>/stage/web] [--frames 600]
//
// How (as the mappers' benchmark does): two marker loops bracket the page scripts' animation-frame
// callbacks. The first is registered before any page script, the second by a part appended to
// launcher-later.js (whose last part is pad.js), so every frame's span between them is the time
// of the callbacks in between: the
// controller loop's, or the empty loop's in the baseline page. Callbacks run in registration
// order, so both pages have the same layout.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { chromium } from 'playwright-core';
import { launchChromium } from './chromium.js';

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
const WEB = path.resolve(args.web || 'build/test/stage/web');
const FRAMES = Math.max(60, Number(args.frames) || 600);
const WARMUP = 60;
const TARGET_US = 20;

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.jpg': 'image/jpeg', '.png': 'image/png', '.svg': 'image/svg+xml', '.woff2': 'font/woff2' };

const EMPTY_LOOP = "'use strict';\n(() => {\n  const frame = () => {\n    requestAnimationFrame(frame);\n  };\n  requestAnimationFrame(frame);\n})();\n";
const CLOSE_MARK = "(() => { const closeMark = () => { requestAnimationFrame(closeMark); window.__bench.close(performance.now()); }; requestAnimationFrame(closeMark); })();\n";

// Before any page script: the scripted controller, the window focus, the opening marker and a
// count of DOM writes.
const BEFORE = `(() => {
  let pads = [null, null, null, null];
  Object.defineProperty(window, '__benchPad', { value(state) {
    const buttons = [];
    for (let i = 0; i < 17; i++) {
      const on = !!(state && state.buttons && state.buttons[i]);
      buttons.push({ pressed: on, touched: on, value: on ? 1 : 0 });
    }
    const axes = [0, 1, 2, 3].map((i) => (state && state.axes ? +state.axes[i] || 0 : 0));
    pads = state ? [{ id: 'Bench Pad (STANDARD GAMEPAD)', index: 0, connected: true, mapping: 'standard', timestamp: 0, axes, buttons }, null, null, null] : [null, null, null, null];
  } });
  Navigator.prototype.getGamepads = function getGamepads() { return pads; };
  Document.prototype.hasFocus = function hasFocus() { return true; };
  const spans = [];
  let opened = 0;
  let writes = 0;
  let moves = 0;
  Object.defineProperty(window, '__bench', { value: {
    close(now) { if (opened) spans.push(now - opened); },
    reset() { spans.length = 0; writes = 0; moves = 0; },
    read() { return { spans: spans.slice(), writes, moves }; },
  } });
  new MutationObserver((list) => { writes += list.length; }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  document.addEventListener('focusin', () => { moves += 1; }, true);
  // The first callback of a frame also pays for the frame's start; this one takes that place.
  const openMark = () => { requestAnimationFrame(openMark); opened = performance.now(); };
  requestAnimationFrame(openMark);
})();`;

// Keeps the loop function "frame" (the controller's, or the empty loop's) so it can also be timed
// warm, in a tight loop: the work itself, without the cold caches of a once-a-frame call.
const CAPTURE = `(() => {
  const raf = window.requestAnimationFrame.bind(window);
  let held = false;
  let loop = null;
  Object.defineProperty(window, '__benchWarm', { value(calls) {
    held = true;
    const start = performance.now();
    for (let i = 0; i < calls; i++) loop(start + i * 16.7);
    const each = (performance.now() - start) / calls;
    held = false;
    raf(loop);
    return each;
  } });
  window.requestAnimationFrame = function (callback) {
    if (callback.name !== 'frame') return raf(callback);
    loop = callback;
    return held ? 0 : raf(callback);
  };
})();`;

// The staged page, cross-origin isolated so performance.now() has its fine (5 us) resolution;
// under /base/ the pad.js part of the joined launcher-later.js is the empty loop. Both get the
// closing marker right after that part, before the page's ready mark that follows it.
async function serve() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const base = url.pathname.startsWith('/base/');
    const rel = decodeURIComponent(url.pathname.replace(/^\/(app|base)\//, '')) || 'index.html';
    const headers = (type) => ({ 'Content-Type': type, 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' });
    const file = path.join(WEB, rel);
    if (!file.startsWith(WEB + path.sep)) return res.writeHead(403).end();
    fs.readFile(file, (err, data) => {
      if (err) return res.writeHead(404).end();
      let body = data;
      if (rel === 'launcher-later.js') {
        const [before, rest] = data.toString('utf8').split('// ---- pad.js\n');
        if (rest === undefined) throw new Error('launcher-later.js has no pad.js part');
        const next = rest.indexOf('// ---- ');
        const [pad, after] = next < 0 ? [rest, ''] : [rest.slice(0, next), rest.slice(next)];
        body = before + '// ---- pad.js\n' + (base ? EMPTY_LOOP : pad) + '\n' + CLOSE_MARK + '\n' + after;
      }
      res.writeHead(200, headers(TYPES[path.extname(file)] || 'application/octet-stream')).end(body);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = 'http://127.0.0.1:' + server.address().port;
  return { origin, stop: () => new Promise((r) => server.close(r)) };
}

// In microseconds. The slowest tenth is left out of the mean: on a shared machine those are
// frames where the renderer was preempted or collected garbage, not the script's work.
const stats = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const kept = sorted.slice(0, Math.max(1, Math.floor(sorted.length * 0.9)));
  const at = (q) => (sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))] ?? 0) * 1000;
  return { mean: (kept.reduce((s, v) => s + v, 0) / kept.length) * 1000, p50: at(0.5), p95: at(0.95) };
};

const waitFrames = (page, n) =>
  page.evaluate(
    (count) =>
      new Promise((resolve) => {
        let seen = 0;
        const tick = () => (++seen >= count ? resolve() : requestAnimationFrame(tick));
        requestAnimationFrame(tick);
      }),
    n
  );

// The renderer's own thread time (CPU time, not wall time) of the loop function "frame", from a
// trace. Tracing adds its own cost to every call, the same in both pages, so only the difference
// between the two means something.
async function threadTime(browser, page) {
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  await waitFrames(page, Math.min(FRAMES, 300));
  const trace = JSON.parse((await browser.stopTracing()).toString());
  const calls = trace.traceEvents.filter((e) => e.name === 'FunctionCall' && e.ph === 'X' && e.args?.data?.functionName === 'frame');
  const times = calls.map((e) => e.tdur ?? e.dur ?? 0).sort((a, b) => a - b);
  const kept = times.slice(0, Math.max(1, Math.floor(times.length * 0.9)));
  return kept.reduce((sum, t) => sum + t, 0) / Math.max(1, kept.length);
}

async function measure(browser, address, pad, { settle }) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(BEFORE);
  await context.addInitScript(CAPTURE);
  const page = await context.newPage();
  await page.goto(address);
  await page.waitForFunction(() => document.documentElement.dataset.scripts === 'ready');
  const fine = await page.evaluate(() => crossOriginIsolated);
  await page.evaluate((s) => window.__benchPad(s), pad);
  // A held direction first moves the focus down the page to its end, then keeps asking to move.
  await waitFrames(page, settle ? WARMUP * 4 : WARMUP);
  await page.evaluate(() => window.__bench.reset());
  await waitFrames(page, FRAMES);
  const { spans, writes, moves } = await page.evaluate(() => window.__bench.read());
  const thread = await threadTime(browser, page);
  const warm = (await page.evaluate(() => window.__benchWarm(20000))) * 1000;
  await context.close();
  return { ...stats(spans), frames: spans.length, writes, moves, fine, thread, warm };
}

const site = await serve();
const browser = await launchChromium(chromium, {
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
});
try {
  // [scenario, pad state, whether to let the held direction run down the page first]
  const scenarios = [
    ['no pad', null, false],
    ['pad connected, idle', {}, false],
    ['stick resting near the centre', { axes: [0.3, -0.4, 0.1, 0] }, false],
    ['D-pad down held (repeats every 110 ms)', { buttons: { 13: 1 } }, false],
    ['D-pad down held at the end of the page', { buttons: { 13: 1 } }, true],
  ];
  const rows = [];
  for (const [label, pad, settle] of scenarios) {
    const empty = await measure(browser, site.origin + '/base/', pad, { settle });
    const loop = await measure(browser, site.origin + '/app/', pad, { settle });
    rows.push({
      scenario: label,
      frames: loop.frames,
      'pad loop us (mean of 90%)': loop.mean.toFixed(2),
      'pad p50/p95 us': `${loop.p50.toFixed(0)}/${loop.p95.toFixed(0)}`,
      'empty loop us (mean of 90%)': empty.mean.toFixed(2),
      'added us/frame': (loop.mean - empty.mean).toFixed(2),
      'added p50 us': (loop.p50 - empty.p50).toFixed(0),
      'added thread us (traced)': (loop.thread - empty.thread).toFixed(2),
      'added us warm': (loop.warm - empty.warm).toFixed(2),
      'ratio to empty loop': (loop.mean / Math.max(empty.mean, 0.001)).toFixed(2),
      'focus moves': loop.moves,
      'DOM writes': loop.writes,
      'fine timer': loop.fine && empty.fine,
    });
  }
  console.table(rows);
  const [load] = os.loadavg();
  console.log(`load average while measuring: ${load.toFixed(2)} on ${os.availableParallelism()} cores (numbers inflate on a busy machine)`);
  const worstOf = (list, key) => Math.max(...list.map((r) => Number(r[key])));
  const idle = rows.filter((r) => !/held/.test(r.scenario));
  const held = rows.filter((r) => /held/.test(r.scenario));
  for (const [what, list] of [['pad idle', idle], ['direction held', held]]) {
    const worst = worstOf(list, 'added us/frame');
    console.log(`target: under ${TARGET_US} us added per frame, ${what} -> worst ${worst.toFixed(2)} us: ${worst < TARGET_US ? 'met' : 'MISSED'}` +
      ` (thread ${worstOf(list, 'added thread us (traced)').toFixed(2)} us, warm ${worstOf(list, 'added us warm').toFixed(2)} us)`);
  }
  const quiet = rows.every((r) => r['DOM writes'] === 0);
  console.log(`no DOM write while the pad state is unchanged: ${quiet ? 'met' : 'MISSED'}`);
  console.log('With a direction held, every 110 ms one frame looks for the next candidate (and moves the focus when there is one);');
  console.log('the held rows spread the cost of that frame over every frame.');
} finally {
  await browser.close();
  await site.stop();
}
