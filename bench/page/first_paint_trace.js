'use strict';
// What the renderer's main thread does from navigation until the first contentful paint of the
// launcher page, from a Chromium trace of one cold load (after one warm-up load of the browser).
//
//   node bench/page/first_paint_trace.js --web <build>/stage/web [--out trace.json]
//
// Prints the main thread's top-level tasks in order, each with what ran inside it (parsing,
// script evaluation by file, style, layout, paint), and the total per kind up to the first paint.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { chromium } = require('playwright-core');
const { launchChromium } = require('./chromium.js');

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
const WEB = path.resolve(args.web || 'build/test/stage/web');
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.jpg': 'image/jpeg', '.png': 'image/png', '.svg': 'image/svg+xml', '.woff2': 'font/woff2' };

// The kinds of work worth naming, by trace event name.
const KINDS = {
  ParseHTML: 'parse HTML',
  EvaluateScript: 'evaluate script',
  'v8.compile': 'compile script',
  FunctionCall: 'run script',
  UpdateLayoutTree: 'style',
  Layout: 'layout',
  PrePaint: 'pre-paint',
  Paint: 'paint',
  Layerize: 'layerize',
  'Decode Image': 'decode image',
  ParseAuthorStyleSheet: 'parse style sheet',
};

async function main() {
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname.replace(/^\/app\//, '')) || 'index.html';
    const file = path.join(WEB, rel);
    if (!file.startsWith(WEB)) return res.writeHead(403).end();
    fs.readFile(file, (err, data) => (err ? res.writeHead(404).end() : res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' }).end(data)));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = 'http://127.0.0.1:' + server.address().port + '/app/';
  const browser = await launchChromium(chromium, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  let trace;
  try {
    for (const warm of [true, false]) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      const page = await context.newPage();
      if (!warm) await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8', 'loading', 'blink.user_timing'] });
      await page.goto(url, { waitUntil: 'load' });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
      if (!warm) trace = JSON.parse((await browser.stopTracing()).toString());
      await context.close();
    }
  } finally {
    await browser.close();
    server.close();
  }
  if (args.out) fs.writeFileSync(args.out, JSON.stringify(trace));
  const events = trace.traceEvents;
  const fcp = events.find((e) => e.name === 'firstContentfulPaint');
  if (!fcp) throw new Error('no first contentful paint in the trace');
  const nav = events.find((e) => e.name === 'navigationStart' && e.pid === fcp.pid) || events.find((e) => e.name === 'navigationStart');
  const main = events.filter((e) => e.pid === fcp.pid && e.tid === fcp.tid && e.ph === 'X' && e.ts >= nav.ts && e.ts <= fcp.ts);
  const ms = (us) => (us / 1000).toFixed(1);
  const tasks = main.filter((e) => e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask').filter((e) => e.dur >= 1000);
  console.log(`first contentful paint at ${ms(fcp.ts - nav.ts)} ms after navigation start; main-thread tasks of 1 ms or more before it:`);
  const totals = {};
  for (const task of tasks) {
    const inside = main.filter((e) => e.ts >= task.ts && e.ts + e.dur <= task.ts + task.dur && KINDS[e.name]);
    const named = {};
    for (const e of inside) {
      const file = e.args?.data?.url ? ' ' + path.basename(new URL(e.args.data.url).pathname || '/') : '';
      const key = KINDS[e.name] + (e.name === 'EvaluateScript' ? file : '');
      // Nested events of the same kind are counted once, at the outermost.
      const outer = inside.some((o) => o !== e && KINDS[o.name] === KINDS[e.name] && o.ts <= e.ts && o.ts + o.dur >= e.ts + e.dur && o.dur > e.dur);
      if (outer) continue;
      named[key] = (named[key] || 0) + e.dur;
      totals[KINDS[e.name]] = (totals[KINDS[e.name]] || 0) + e.dur;
    }
    const parts = Object.entries(named).sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${ms(v)}`).join(', ');
    console.log(`  at ${ms(task.ts - nav.ts).padStart(6)} ms  ${ms(task.dur).padStart(5)} ms  ${parts || '(other)'}`);
  }
  console.log('totals up to the first paint: ' + Object.entries(totals).sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${ms(v)} ms`).join(', '));
  console.log(`load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')} on ${os.cpus().length} cores`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
