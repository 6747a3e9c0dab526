// Cold start to first paint and memory of the launcher, as ratios to a bare WebKitGTK window
// showing the same page. Not a test: run it by hand (see README.md).
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { startDesktop, waitFor, listWindows } from '../../tests/e2e/lib/desktop.mjs';

const build = resolve(process.argv[2] ?? 'build/test');
process.env.VOMLAR_BIN ??= join(build, 'src/vomlar');
const { startReports, evaluate, pageReady } = await import('../../tests/e2e/lib/launcher.mjs');
const bare = join(build, 'bench/launcher/bench_bare_window');
const page = `file://${join(build, 'stage/web/index.html')}`;
const runs = Number(process.env.RUNS ?? 5);

function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const ppid = Number(readFileSync(`/proc/${entry}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch { /* gone */ }
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all;
}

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

const paintProbe = (url, id) => `(() => {
  const report = () => {
    const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint')
      || performance.getEntriesByType('paint')[0];
    if (!paint) { setTimeout(report, 20); return; }
    fetch(${JSON.stringify(url)}, { method: 'POST', body: JSON.stringify({ id: ${JSON.stringify(id)}, at: performance.timeOrigin + paint.startTime, origin: performance.timeOrigin, paint: paint.startTime }) });
  };
  report();
})()`;

async function measure(kind, reports) {
  const desktop = await startDesktop();
  try {
    const id = reports.newId();
    const painted = reports.expect(id, 60000);
    const started = performance.timeOrigin + performance.now();
    const child = spawn(kind === 'launcher' ? process.env.VOMLAR_BIN : bare, kind === 'launcher' ? [] : [page, paintProbe(reports.url, id)],
      { env: desktop.env, stdio: 'ignore' });
    desktop.children.push(child);
    const title = kind === 'launcher' ? 'VOMLAR' : 'bare';
    await waitFor(async () => (await listWindows(desktop)).some((w) => w.title === title), { what: title });
    if (kind === 'launcher') {
      // Paint entries stay in the page's timeline, so asking after the fact loses nothing.
      await pageReady(desktop, reports, 'main');
      // Asked again until it answers: a script sent while the page is replaced is lost.
      let answered = false;
      painted.then(() => { answered = true; }, () => { answered = true; });
      while (!answered) {
        await evaluate(desktop, 'main', paintProbe(reports.url, id));
        await new Promise((r) => setTimeout(r, 1000));
      }
    }
    const { at, origin, paint } = await painted;
    if (process.env.VERBOSE) console.error(kind, { navigationStart: origin - started, paint });
    await new Promise((r) => setTimeout(r, 2000));
    return { startMs: at - started, pssKb: pssKb(child.pid) };
  } finally {
    await desktop.stop();
  }
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const reports = await startReports();
const results = { launcher: [], bare: [] };
for (let i = 0; i < runs; i++) {
  for (const kind of ['bare', 'launcher']) results[kind].push(await measure(kind, reports));
}
await reports.close();
const summary = {};
for (const kind of ['launcher', 'bare']) {
  summary[kind] = { startMs: median(results[kind].map((r) => r.startMs)), pssMb: median(results[kind].map((r) => r.pssKb)) / 1024 };
}
console.log(JSON.stringify(summary, null, 2));
console.log(`start ratio  ${(summary.launcher.startMs / summary.bare.startMs).toFixed(3)}`);
console.log(`memory ratio ${(summary.launcher.pssMb / summary.bare.pssMb).toFixed(3)}`);
