// Cold start of the launcher to its library drawn, as a ratio to a bare WebKitGTK window's cold
// start to the same first screen drawn without any script, served from a local scheme, in the
// same run; a bare window's first paint of a one-line page is measured beside it for reference.
// Not a test: run it by hand (see README.md).
import { spawn } from 'node:child_process';
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { availableParallelism, loadavg, tmpdir } from 'node:os';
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

// The baseline: the staged page with every script taken out (built here from the staged page, so
// the anchor follows the page), beside the staged fonts and pictures.
const snapshotDir = join(bareDir, 'web');
cpSync(join(build, 'stage/web'), snapshotDir, { recursive: true });
const staged = readFileSync(join(snapshotDir, 'index.html'), 'utf8');
const snapshot = staged.replace(/<script\b[^>]*>[\s\S]*?<\/script>\s*/gi, '');
if (/<script\b/i.test(snapshot) || snapshot === staged) throw new Error('the staged page has no script to take out, or one is left');
writeFileSync(join(snapshotDir, 'index.html'), snapshot);

// With VERBOSE, each process's share is printed too, split into anonymous, file-backed and
// shared memory, so a difference can be put on a process and a kind of memory.
function pssKb(pid, kind) {
  let total = 0;
  for (const p of descendants(pid)) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const field = (name) => Number(rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
      total += field('Pss');
      if (process.env.VERBOSE) {
        const comm = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
        console.error(`${kind} ${comm}: Pss ${field('Pss')} kB (anon ${field('Pss_Anon')}, file ${field('Pss_File')}, shmem ${field('Pss_Shmem')})`);
      }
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
// The first contentful paint is waited for (5 s at most): read at the load event, before the
// first frame, it would be missing and the figure would stop short of anything drawn.
const drawnProbe = (url, id) => `(async () => {
  const nav = performance.getEntriesByType('navigation')[0];
  await document.fonts.ready;
  const firstPaint = () => performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
  for (let waited = 0; !firstPaint() && waited < 5000; waited += 20) await new Promise((r) => setTimeout(r, 20));
  const paint = firstPaint();
  const parts = { dcl: nav.domContentLoadedEventEnd, fcp: paint ? paint.startTime : null, load: nav.loadEventEnd,
    faces: [...document.fonts].filter((f) => f.status === 'loaded').length };
  const drawn = Math.max(parts.dcl, parts.fcp || 0, parts.load);
  ${post(url, id, '{ at: performance.timeOrigin + drawn, parts }')};
})()`;

// The snapshot's drawn, as the launcher's: run at document end, it waits for the load event.
const snapshotProbe = (url, id) => `(() => {
  const report = () => {
    const nav = performance.getEntriesByType('navigation')[0];
    if (!nav || !(nav.loadEventEnd > 0)) { setTimeout(report, 20); return; }
    ${drawnProbe(url, id)};
  };
  report();
})()`;

const ARGS = {
  bare: (reports, id) => [barePage, paintProbe(reports.url, id)],
  snapshot: (reports, id) => ['--folder', snapshotDir, snapshotProbe(reports.url, id)],
};

// With VERBOSE: when the web process appeared, in ms after spawn, which splits the time to
// navigation start into the UI process's part and the web process's. Polled from the threads'
// children lists, which costs the run a few small reads every 2 ms.
async function webProcessStarted(pid, started) {
  for (let i = 0; i < 5000; i++) {
    try {
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        for (const kid of readFileSync(`/proc/${pid}/task/${tid}/children`, 'utf8').split(' ').filter(Boolean)) {
          if (readFileSync(`/proc/${kid}/comm`, 'utf8').startsWith('WebKitWebProces')) return Math.round(performance.timeOrigin + performance.now() - started);
        }
      }
    } catch { /* a thread or child gone meanwhile */ }
    await new Promise((r) => setTimeout(r, 2));
  }
  return null;
}

async function measure(kind, reports) {
  const desktop = await startDesktop();
  try {
    const id = reports.newId();
    const done = reports.expect(id, 60000);
    const started = performance.timeOrigin + performance.now();
    const child = spawn(kind === 'launcher' ? process.env.VOMLAR_BIN : bare, kind === 'launcher' ? [] : ARGS[kind](reports, id),
      { env: desktop.env, stdio: 'ignore' });
    desktop.children.push(child);
    const webProcess = process.env.VERBOSE ? webProcessStarted(child.pid, started) : null;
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
    if (process.env.VERBOSE) console.error(kind, { webProcess: await webProcess, navigationStart: origin - started, ...parts });
    await new Promise((r) => setTimeout(r, 2000));
    return { startMs: at - started, navMs: origin - started, pssKb: pssKb(child.pid, kind) };
  } finally {
    await desktop.stop();
  }
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const reports = await startReports();
const results = { launcher: [], snapshot: [], bare: [] };
try {
  for (let i = 0; i < runs; i++) {
    for (const kind of ['snapshot', 'launcher', 'bare']) results[kind].push(await measure(kind, reports));
  }
} finally {
  await reports.close();
  rmSync(bareDir, { recursive: true, force: true });
}
const med = (kind, pick) => median(results[kind].map(pick));
const l = med('launcher', (r) => r.startMs);
const sn = med('snapshot', (r) => r.startMs);
const b = med('bare', (r) => r.startMs);
const runsOf = (kind) => results[kind].map((r) => r.startMs.toFixed(0)).join(' ');
console.log(`cold start, median of ${runs} alternating runs (load average ${loadavg().map((x) => x.toFixed(2)).join(' ')} on ${availableParallelism()} cores)`);
console.log(`launcher, spawn to library drawn             ${l.toFixed(0).padStart(6)} ms   runs: ${runsOf('launcher')}`);
console.log(`bare window, same screen without script      ${sn.toFixed(0).padStart(6)} ms   runs: ${runsOf('snapshot')}`);
console.log(`bare window, one-line page's first paint     ${b.toFixed(0).padStart(6)} ms   runs: ${runsOf('bare')} (reference)`);
const split = (kind) => `${med(kind, (r) => r.navMs).toFixed(0)} ms to navigation start, ${med(kind, (r) => r.startMs - r.navMs).toFixed(0)} ms in the page`;
console.log(`  launcher: ${split('launcher')}; same screen: ${split('snapshot')}; one-line: ${split('bare')} (medians)`);
const navGap = med('launcher', (r) => r.navMs) - med('snapshot', (r) => r.navMs);
console.log(`start ratio to the same screen                ${(l / sn).toFixed(2)}   (target at most 1.1: ${l / sn <= 1.1 ? 'met' : 'not met'})`);
console.log(`navigation start after the bare window's      ${navGap.toFixed(0)} ms   (target within 30 ms: ${navGap <= 30 ? 'met' : 'not met'})`);
console.log(`start ratio to the one-line page (reference)  ${(l / b).toFixed(2)}`);
const lm = med('launcher', (r) => r.pssKb) / 1024;
const sm = med('snapshot', (r) => r.pssKb) / 1024;
const bm = med('bare', (r) => r.pssKb) / 1024;
console.log(`PSS two seconds later: launcher ${lm.toFixed(1)} MB, same screen ${sm.toFixed(1)} MB (ratio ${(lm / sm).toFixed(2)}, target at most 1.0), one-line ${bm.toFixed(1)} MB`);
