'use strict';
// How fast the launcher page shows its library in Chromium, and what it loads to get there.
//
//   node bench/page/bench.js --web <build>/stage/web [--service <build>/service/vomlar-service] [--runs 20]
//
// Each run opens the page in a fresh browser context (cold cache) at 1280x800 and measures, from
// the start of navigation: first contentful paint, DOMContentLoaded, and "library drawn": scripts
// run, the banner picture and the rail icons decoded, every font the first screen uses loaded, and
// the next frame painted. It also adds up the bytes of HTML, CSS and JavaScript fetched by then.
// The baseline, measured in the same run: the same first screen with no script at all, the staged
// page with every <script> element taken out (built from the staged page here, so the anchor
// follows the page), served by the same static server; a bare one-line page is measured beside
// both for reference.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { spawn } = require('node:child_process');
const { chromium } = require('playwright-core');
const { launchChromium } = require('./chromium.js');

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
const WEB = path.resolve(args.web || 'build/local/stage/web');
const RUNS = Number(args.runs || 20);

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.jpg': 'image/jpeg', '.png': 'image/png', '.svg': 'image/svg+xml', '.woff2': 'font/woff2' };

// The staged page's document without any script: what the first screen costs in markup, style,
// fonts and pictures alone.
function withoutScripts(html) {
  const out = html.replace(/<script\b[^>]*>[\s\S]*?<\/script>\s*/gi, '').replace(/<link\b[^>]*rel="(?:preload|modulepreload)"[^>]*as="script"[^>]*>\s*/gi, '');
  if (/<script\b/i.test(out)) throw new Error('a script is left in the snapshot');
  return out;
}

// Serves the staged page under /app/ and its scriptless snapshot under /static/.
async function serveStatic() {
  const snapshot = withoutScripts(fs.readFileSync(path.join(WEB, 'index.html'), 'utf8'));
  const server = http.createServer((req, res) => {
    const pathname = new URL(req.url, 'http://x').pathname;
    const rel = decodeURIComponent(pathname.replace(/^\/(app|static)\//, '')) || 'index.html';
    if (pathname.startsWith('/static/') && rel === 'index.html') return res.writeHead(200, { 'Content-Type': TYPES['.html'] }).end(snapshot);
    const file = path.join(WEB, rel);
    if (!file.startsWith(WEB)) return res.writeHead(403).end();
    fs.readFile(file, (err, data) => (err ? res.writeHead(404).end() : res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' }).end(data)));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = 'http://127.0.0.1:' + server.address().port;
  return { app: origin + '/app/', snapshot: origin + '/static/', stop: () => new Promise((r) => server.close(r)) };
}

// Without --service, the static server stands in for vomlar-service's /app.
async function serve(statics) {
  if (args.service) {
    const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vomlar-bench-'));
    const child = spawn(args.service, ['--listen', '127.0.0.1:0', '--data-dir', dataDir, '--web-root', WEB, '--quiet'], { stdio: ['ignore', 'ignore', 'pipe'] });
    let log = '';
    const origin = await new Promise((resolve, reject) => {
      child.stderr.on('data', (c) => { log += c; const m = /listening on (http:\/\/\S+)/.exec(log); if (m) resolve(m[1].replace(/\/$/, '')); });
      child.on('exit', (code) => reject(new Error('service exited ' + code + '\n' + log)));
    });
    return { app: origin + '/app/', stop: async () => { child.kill('SIGTERM'); fs.rmSync(dataDir, { recursive: true, force: true }); } };
  }
  return { app: statics.app, stop: async () => {} };
}

async function measure(page, url, bare) {
  await page.goto(url, { waitUntil: 'commit' });
  return page.evaluate(async (isBare) => {
    // DOMContentLoaded, not readyState: with deferred scripts the document is "interactive" before
    // they have run.
    const ready = new Promise((r) => {
      const nav = performance.getEntriesByType('navigation')[0];
      if (nav && nav.domContentLoadedEventEnd > 0) r();
      else document.addEventListener('DOMContentLoaded', () => setTimeout(r, 0));
    });
    await ready;
    if (!isBare) {
      // The banner, and the rail's icons whether they are pictures or a background they share.
      const pictures = [document.getElementById('banner-img'), ...document.querySelectorAll('#rail-games img')];
      const backgrounds = new Set([...document.querySelectorAll('#rail-games *')]
        .map((e) => /url\("?(.*?)"?\)/.exec(getComputedStyle(e).backgroundImage))
        .filter(Boolean).map((m) => m[1]));
      for (const src of backgrounds) { const p = new Image(); p.src = src; pictures.push(p); }
      await Promise.all(pictures.map((p) => p.decode().catch(() => {})));
      await document.fonts.ready;
    }
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const drawn = performance.now();
    const nav = performance.getEntriesByType('navigation')[0];
    const paint = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint');
    const resources = performance.getEntriesByType('resource').filter((r) => r.responseEnd <= drawn);
    const code = [nav, ...resources.filter((r) => /\.(css|js)(\?|$)/.test(r.name))];
    const fontsSwap = [...document.fonts].every((f) => f.display === 'swap');
    return {
      drawn,
      dcl: nav.domContentLoadedEventEnd,
      fcp: paint ? paint.startTime : null,
      codeBytes: code.reduce((n, r) => n + (r.encodedBodySize || 0), 0),
      allBytes: [nav, ...resources].reduce((n, r) => n + (r.encodedBodySize || 0), 0),
      requests: resources.length + 1,
      fontsSwap,
      fontsLoadedAfterFcp: paint ? resources.filter((r) => r.name.endsWith('.woff2')).some((r) => r.responseEnd > paint.startTime) : null,
    };
  }, bare);
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const p90 = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * 0.9))]; };

(async () => {
  const bareDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vomlar-bare-'));
  const statics = await serveStatic();
  const target = await serve(statics);
  const browser = await launchChromium(chromium, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-quic', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  const bare = http.createServer((req, res) => res.writeHead(200, { 'Content-Type': 'text/html' }).end('<!doctype html><title>bare</title><p>VOMLAR</p>'));
  await new Promise((r) => bare.listen(0, '127.0.0.1', r));
  const bareUrl = 'http://127.0.0.1:' + bare.address().port + '/';
  const results = { page: [], snapshot: [], bare: [] };
  try {
    for (let i = 0; i < RUNS + 2; i++) {
      for (const [key, url] of [['page', target.app], ['snapshot', statics.snapshot], ['bare', bareUrl]]) {
        const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
        const page = await context.newPage();
        const r = await measure(page, url, key === 'bare');
        await context.close();
        if (i >= 2) results[key].push(r); // the first two runs warm up the browser itself
      }
    }
  } finally {
    await browser.close();
    await target.stop();
    await statics.stop();
    bare.close();
    fs.rmSync(bareDir, { recursive: true, force: true });
  }
  // A run may lack a figure (Chromium records no first contentful paint for some runs): those
  // are counted, not averaged in.
  const row = (label, list, pick) => {
    const values = list.map(pick).filter((v) => typeof v === 'number' && Number.isFinite(v));
    const missing = list.length - values.length;
    const note = missing ? `   (${missing}/${list.length} runs without this figure)` : '';
    if (!values.length) return `${label.padEnd(34)} no run recorded this figure${note}`;
    return `${label.padEnd(34)} median ${median(values).toFixed(1).padStart(7)}   p90 ${p90(values).toFixed(1).padStart(7)}${note}`;
  };
  const page = results.page;
  console.log(`launcher page, ${RUNS} cold runs at 1280x800, served by ${args.service ? 'vomlar-service' : 'a static server'}`);
  console.log(row('first contentful paint (ms)', page, (r) => r.fcp));
  console.log(row('DOMContentLoaded (ms)', page, (r) => r.dcl));
  console.log(row('library drawn (ms)', page, (r) => r.drawn));
  console.log(row('same screen, no script (baseline)', results.snapshot, (r) => r.drawn));
  console.log(row('bare one-line page (reference)', results.bare, (r) => r.drawn));
  const ratio = median(page.map((r) => r.drawn)) / median(results.snapshot.map((r) => r.drawn));
  console.log(`library drawn / no-script screen    ${ratio.toFixed(2)}x (target at most 1.10: ${ratio <= 1.1 ? 'met' : 'not met'})`);
  console.log(`library drawn / bare page           ${(median(page.map((r) => r.drawn)) / median(results.bare.map((r) => r.drawn))).toFixed(2)}x`);
  console.log(`no-script screen / bare page        ${(median(results.snapshot.map((r) => r.drawn)) / median(results.bare.map((r) => r.drawn))).toFixed(2)}x`);
  console.log(`load average                        ${os.loadavg().map((l) => l.toFixed(2)).join(' ')} (${os.availableParallelism()} cores: ratios, not absolute figures)`);
  console.log(`HTML+CSS+JS before drawn            ${median(page.map((r) => r.codeBytes))} bytes`);
  console.log(`everything before drawn             ${median(page.map((r) => r.allBytes))} bytes in ${median(page.map((r) => r.requests))} requests`);
  console.log(`fonts font-display:swap             ${page.every((r) => r.fontsSwap) ? 'yes (text paints in the fallback face, no invisible text)' : 'NO'}`);
  console.log(`runs where a font arrived after FCP ${page.filter((r) => r.fontsLoadedAfterFcp).length}/${page.length}`);
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
