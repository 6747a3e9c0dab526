// Cold start of the launcher to its library drawn, as a ratio to a bare WebKitGTK window's cold
// start to the first paint of a one-line page, in the same run. Not a test: run it by hand (see
// README.md).
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startDesktop, waitFor, listWindows } from '../../tests/e2e/lib/desktop.mjs';
import { descendants } from './processes.mjs';

const build = resolve(process.argv[2] ?? 'build/test');
process.env.VOMLAR_BIN ??= join(build, 'src/vomlar');
const { startReports, evaluate, pageReady } = await import('../../tests/e2e/lib/launcher.mjs');
const bare = join(build, 'bench/launcher/bench_bare_window');
const runs = Number(process.env.RUNS ?? 7);

// The baseline's page: one line of text, nothing else to fetch.
const bareDir = mkdtempSync(join(tmpdir(), 'vomlar-bare-'));
writeFileSync(join(bareDir, 'bare.html'), '<!doctype html><title>bare</title><p>VOMLAR</p>');
const barePage = `file://${join(bareDir, 'bare.html')}`;

function pssKb(pid) {
  let total = 0;
  for (const p of descendants(pid)) {
    try {
      const match = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      if (match) total += Number(match[1]);
    } catch { /* gone */ }
  }
  return total;
}

const post = (url, id, body) => `fetch(${JSON.stringify(url)}, { method: 'POST', body: JSON.stringify(Object.assign({ id: ${JSON.stringify(id)}, origin: performance.timeOrigin }, ${body})) })`;

// The bare page: its first paint, read from the page's own timeline.
const paintProbe = (url, id) => `(() => {
  const report = () => {
    const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint')
      || performance.getEntriesByType('paint')[0];
    if (!paint) { setTimeout(report, 20); return; }
    ${post(url, id, '{ at: performance.timeOrigin + paint.startTime, parts: { paint: paint.startTime } }')};
  };
  report();
})()`;

// The launcher's library drawn, read from the page's own timeline once it has loaded (the probe
// reaches the page through the test hook, after the fact): the latest of its DOMContentLoaded
// (every script run), its first contentful paint and the end of its load event (the banner
// picture, the rail's icons and the fonts in use have all arrived by then; the page's service
// calls do not hold it). WebKit keeps no resource timings for the launcher's own scheme, so
// arrivals cannot be read one by one. Decoding and the frame after the last arrival are not in it.
const drawnProbe = (url, id) => `(async () => {
  const nav = performance.getEntriesByType('navigation')[0];
  const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
  await document.fonts.ready;
  const parts = { dcl: nav.domContentLoadedEventEnd, fcp: paint ? paint.startTime : null, load: nav.loadEventEnd,
    faces: [...document.fonts].filter((f) => f.status === 'loaded').length };
  const drawn = Math.max(parts.dcl, parts.fcp || 0, parts.load);
  ${post(url, id, '{ at: performance.timeOrigin + drawn, parts }')};
})()`;

async function measure(kind, reports) {
  const desktop = await startDesktop();
  try {
    const id = reports.newId();
    const done = reports.expect(id, 60000);
    const started = performance.timeOrigin + performance.now();
    const child = spawn(kind === 'launcher' ? process.env.VOMLAR_BIN : bare, kind === 'launcher' ? [] : [barePage, paintProbe(reports.url, id)],
      { env: desktop.env, stdio: 'ignore' });
    desktop.children.push(child);
    const title = kind === 'launcher' ? 'VOMLAR' : 'bare';
    await waitFor(async () => (await listWindows(desktop)).some((w) => w.title === title), { what: title });
    if (kind === 'launcher') {
      await pageReady(desktop, reports, 'main');
      // Asked again until it answers: a script sent while the page is replaced is lost.
      let answered = false;
      done.then(() => { answered = true; }, () => { answered = true; });
      while (!answered) {
        await evaluate(desktop, 'main', drawnProbe(reports.url, id));
        await new Promise((r) => setTimeout(r, 1000));
      }
    }
    const { at, origin, parts } = await done;
    if (process.env.VERBOSE) console.error(kind, { navigationStart: origin - started, ...parts });
    await new Promise((r) => setTimeout(r, 2000));
    return { startMs: at - started, navMs: origin - started, pssKb: pssKb(child.pid) };
  } finally {
    await desktop.stop();
  }
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const reports = await startReports();
const results = { launcher: [], bare: [] };
try {
  for (let i = 0; i < runs; i++) {
    for (const kind of ['bare', 'launcher']) results[kind].push(await measure(kind, reports));
  }
} finally {
  await reports.close();
  rmSync(bareDir, { recursive: true, force: true });
}
const [loadNow] = readFileSync('/proc/loadavg', 'utf8').split(' ');
const l = median(results.launcher.map((r) => r.startMs));
const b = median(results.bare.map((r) => r.startMs));
console.log(`cold start, median of ${runs} alternating runs (load average ${loadNow})`);
console.log(`launcher, spawn to library drawn   ${l.toFixed(0).padStart(6)} ms   runs: ${results.launcher.map((r) => r.startMs.toFixed(0)).join(' ')}`);
console.log(`bare window, spawn to first paint  ${b.toFixed(0).padStart(6)} ms   runs: ${results.bare.map((r) => r.startMs.toFixed(0)).join(' ')}`);
const split = (kind) => `${median(results[kind].map((r) => r.navMs)).toFixed(0)} ms to navigation start, ${median(results[kind].map((r) => r.startMs - r.navMs)).toFixed(0)} ms in the page`;
console.log(`  launcher: ${split('launcher')}; bare window: ${split('bare')} (medians)`);
console.log(`start ratio                        ${(l / b).toFixed(2)}   (target at most 1.3)`);
const lm = median(results.launcher.map((r) => r.pssKb)) / 1024;
const bm = median(results.bare.map((r) => r.pssKb)) / 1024;
console.log(`PSS two seconds later: launcher ${lm.toFixed(1)} MB, bare window ${bm.toFixed(1)} MB, ratio ${(lm / bm).toFixed(2)}`);
