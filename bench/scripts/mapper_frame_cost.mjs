#!/usr/bin/env node
// Cost per animation frame of the controller mappers in Chromium, against an empty
// requestAnimationFrame loop in the same place, measured in the same run. Also counts the input
// events dispatched while nothing changes on the pad, which should be none.
//
//   node bench/scripts/mapper_frame_cost.mjs [frames per scenario, default 600]
//
// How: two marker loops bracket the page scripts' animation-frame callbacks. The first is
// registered before any page script, the second by the page itself, so every frame's span
// between them is the time of the callbacks in between: the mapper's, or an empty loop's in the
// baseline window. Callbacks run in registration order, so both windows have the same layout.
import { startSite, htmlPage } from '../../tests/pages/scripts/lib/site.mjs';
import { launchBrowser, openGame } from '../../tests/pages/scripts/lib/browser.mjs';
import { compose, all } from '../../tests/pages/scripts/lib/templates.mjs';

const FRAMES = Math.max(60, Number(process.argv[2]) || 600);
const WARMUP = 60;
const TARGET_US = 20;

const OPEN_MARK = `(() => {
  const spans = [];
  let opened = 0;
  let events = 0;
  Object.defineProperty(window, '__bench', { value: {
    close(now) { if (opened) spans.push(now - opened); },
    reset() { spans.length = 0; events = 0; },
    read() { return { spans: spans.slice(), events }; },
  } });
  for (const type of ['keydown', 'keyup', 'mousedown', 'mouseup', 'mousemove']) {
    window.addEventListener(type, (e) => { if (!e.isTrusted) events += 1; }, true);
  }
  // The first callback of a frame also pays for the frame's start; this one takes that place.
  const openMark = () => { requestAnimationFrame(openMark); opened = performance.now(); };
  requestAnimationFrame(openMark);
})();`;
// Keeps the loop function "frame" (the mapper's, or the empty loop's) so it can also be timed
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
const EMPTY_LOOP = all('(function () { var frame = function () { requestAnimationFrame(frame); }; requestAnimationFrame(frame); })();');
const CLOSE_MARK =
  '<script>(() => { const closeMark = () => { requestAnimationFrame(closeMark); window.__bench.close(performance.now()); }; requestAnimationFrame(closeMark); })();</script>';

// In microseconds. The slowest tenth is left out of the mean: on a shared machine those are
// frames where the renderer was preempted or collected garbage, not the scripts' work.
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

const measure = async (browser, address, scripts, pad) => {
  const game = await openGame(browser, address, { scripts, before: [OPEN_MARK, CAPTURE] });
  const fine = await game.page.evaluate(() => crossOriginIsolated);
  await game.setPad(pad);
  await waitFrames(game.page, WARMUP);
  await game.page.evaluate(() => window.__bench.reset());
  await waitFrames(game.page, FRAMES);
  const { spans, events } = await game.page.evaluate(() => window.__bench.read());
  const thread = await threadTime(game);
  const warm = (await game.page.evaluate(() => window.__benchWarm(20000))) * 1000;
  const after = await game.page.evaluate(() => window.__bench.read().events);
  await game.close();
  return { ...stats(spans), frames: spans.length, events: Math.max(events, after), fine, thread, warm };
};

// Cross-check that a busy machine does not skew: the renderer's own thread time (CPU time, not
// wall time) of the loop function "frame" (the mapper's, or the empty loop's), from a trace.
// Tracing adds its own cost to every call, the same in both windows, so only the difference
// between the two means something.
async function threadTime(game) {
  await game.ctx.browser().startTracing(game.page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  await waitFrames(game.page, Math.min(FRAMES, 300));
  const trace = JSON.parse((await game.ctx.browser().stopTracing()).toString());
  const calls = trace.traceEvents.filter((e) => e.name === 'FunctionCall' && e.ph === 'X' && e.args?.data?.functionName === 'frame');
  const times = calls.map((e) => e.tdur ?? e.dur ?? 0).sort((a, b) => a - b);
  const kept = times.slice(0, Math.max(1, Math.floor(times.length * 0.9)));
  return kept.reduce((sum, t) => sum + t, 0) / Math.max(1, kept.length);
}

const site = await startSite();
const browser = await launchBrowser();
try {
  // Cross-origin isolated pages get a fine timer (5 us instead of 100 us).
  const isolated = (html) => ({ res }) => {
    res.writeHead(200, {
      'content-type': 'text/html; charset=utf-8',
      'cross-origin-opener-policy': 'same-origin',
      'cross-origin-embedder-policy': 'require-corp',
    });
    res.end(html);
  };
  site.route('studio.sandbox.test', '/bench', isolated(htmlPage({ body: `<p>mars</p>${CLOSE_MARK}` })));
  site.route(
    'studio.test',
    '/scrapyard/game.html',
    isolated(htmlPage({ body: `<canvas width="640" height="360"></canvas><script>window.__game = { ready: true };</script>${CLOSE_MARK}` }))
  );

  const scenarios = [
    ['button-map mapper (Mars)', 'mars', site.url('studio.sandbox.test', '/bench'), { idle: {}, held: { buttons: { 7: 1, 0: 1, 2: 1 }, axes: [-1, 0, 0, 0] } }],
    ['adapter mapper (Scrapyard)', 'scrapyard', site.url('studio.test', '/scrapyard/game.html'), { idle: {}, held: { buttons: { 7: 1, 6: 1, 4: 1, 2: 1 }, axes: [-1, 1, 0, 0] } }],
  ];
  const rows = [];
  for (const [label, key, address, pads] of scenarios) {
    const withMapper = compose(key);
    const baseline = [...withMapper.slice(0, 2), EMPTY_LOOP];
    for (const [state, pad] of Object.entries(pads)) {
      const empty = await measure(browser, address, baseline, pad);
      const mapper = await measure(browser, address, withMapper, pad);
      rows.push({
        scenario: `${label}, pad ${state}`,
        frames: mapper.frames,
        'mapper us (mean of 90%)': mapper.mean.toFixed(2),
        'mapper p50/p95 us': `${mapper.p50.toFixed(0)}/${mapper.p95.toFixed(0)}`,
        'empty loop us (mean of 90%)': empty.mean.toFixed(2),
        'empty p50 us': empty.p50.toFixed(0),
        'added us/frame': (mapper.mean - empty.mean).toFixed(2),
        'added p50 us': (mapper.p50 - empty.p50).toFixed(0),
        'added thread us (traced)': (mapper.thread - empty.thread).toFixed(2),
        'added us warm': (mapper.warm - empty.warm).toFixed(2),
        'events while unchanged': mapper.events,
        'fine timer': mapper.fine && empty.fine,
      });
    }
  }
  console.table(rows);
  const worst = Math.max(...rows.map((r) => Number(r['added us/frame'])));
  const worstThread = Math.max(...rows.map((r) => Number(r['added thread us (traced)'])));
  const [load] = (await import('node:os')).loadavg();
  console.log(`load average while measuring: ${load.toFixed(2)} on ${(await import('node:os')).availableParallelism()} cores (numbers inflate on a busy machine)`);
  const quiet = rows.every((r) => r['events while unchanged'] === 0);
  console.log(`target: under ${TARGET_US} us added per frame -> worst ${worst.toFixed(2)} us: ${worst < TARGET_US ? 'met' : 'MISSED'}`);
  const worstWarm = Math.max(...rows.map((r) => Number(r['added us warm'])));
  console.log(`added thread time (CPU, from a trace): worst ${worstThread.toFixed(2)} us`);
  console.log(`added warm (the work itself, tight loop): worst ${worstWarm.toFixed(2)} us`);
  console.log(`no event on a frame where nothing changed: ${quiet ? 'met' : 'MISSED'}`);
} finally {
  await browser.close();
  await site.close();
}
