// The launcher's memory over a session: PSS summed over its processes (the UI process and the
// WebKit web and network processes it starts) after start, after ten game windows opened and
// closed, and after an idle period, each as a ratio to the figure after start. Not a test: run
// it by hand (see README.md).
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { descendants } from './processes.mjs';

const build = resolve(process.argv[2] ?? 'build/test');
process.env.VOMLAR_BIN ??= join(build, 'src/vomlar');
const { startDesktop, waitFor, listWindows } = await import('../../tests/e2e/lib/desktop.mjs');
const { launch, mainWindow, startReports, evaluate, pageReady, callAsPage } = await import('../../tests/e2e/lib/launcher.mjs');
const { startFixtureSites } = await import('../../tests/e2e/games/fixture-sites.mjs');

const idleSeconds = Number(process.env.IDLE_SECONDS ?? 180);
const settleMs = 5000;
// Ten games whose fixture pages need nothing but the frame bridge and their own scripts, with
// the titles their windows take.
const GAMES = [['terra', 'Terra Rift'], ['mars', 'Mars Roadster Rush'], ['mirelund', 'Mirelund'],
  ['scrapyard', 'Scrapyard Shutdown'], ['lastrun', 'Last Run'], ['tanuki', 'Tanuki Sunset'],
  ['smashroyale', 'Super Smash Royale'], ['moonbase', 'Apollo FTW Moonbase'], ['apostate', 'Apostate Verity'],
  ['cambria', 'Cambria']];
// SAME_GAME=terra plays that one game ten times instead: growth per window rather than per site.
const PLAYED = process.env.SAME_GAME ? Array(10).fill(GAMES.find(([k]) => k === process.env.SAME_GAME)) : GAMES;

// PSS of every process of the launcher, by process name.
function pss(pid) {
  const processes = [];
  for (const p of descendants(pid)) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const field = (name) => Number((rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm')) ?? [0, 0])[1]);
      processes.push({ pid: p, name: readFileSync(`/proc/${p}/comm`, 'utf8').trim(), kb: field('Pss'),
        anon: field('Pss_Anon'), file: field('Pss_File'), shmem: field('Pss_Shmem') });
    } catch { /* gone */ }
  }
  return { kb: processes.reduce((n, p) => n + p.kb, 0), processes };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mb = (kb) => (kb / 1024).toFixed(1).padStart(7);
const describe = (m) => m.processes.map((p) => `${p.name} ${mb(p.kb).trim()} (anon ${mb(p.anon).trim()}, file ${mb(p.file).trim()}, shmem ${mb(p.shmem).trim()})`).join(', ');

const reports = await startReports();
const sites = await startFixtureSites();
const desktop = await startDesktop();
try {
  const launcher = launch(desktop);
  await mainWindow(desktop);
  await waitFor(async () => (await pageReady(desktop, reports, 'main')) === 'vomlar-app://localhost/index.html');
  await sleep(settleMs);
  const start = pss(launcher.child.pid);
  console.error(`after start: ${describe(start)}`);

  const perGame = [];
  for (const [key, title] of PLAYED) {
    const id = reports.newId();
    const started = reports.expect(id);
    await evaluate(desktop, 'main', `(() => { const t0 = Date.now(); window.__SHELL__.invoke('play', { game: ${JSON.stringify(key)} })
      .then(() => fetch(${JSON.stringify(reports.url)}, { method: 'POST', body: JSON.stringify({ id: ${JSON.stringify(id)}, t0 }) })); })()`);
    const { t0 } = await started;
    await sites.report((r) => r.kind === 'first' && r.bridge && r.t >= t0, `the first script of ${key}`);
    await waitFor(async () => (await listWindows(desktop)).some((w) => w.title === title), { what: `the ${title} window` });
    await sleep(1000); // the game page's own load and scripts
    const open = pss(launcher.child.pid);
    await callAsPage(desktop, reports, 'main', 'exit_game');
    await waitFor(async () => !(await listWindows(desktop)).some((w) => w.title === title), { what: `the ${title} window to close` });
    await sleep(1000);
    const closed = pss(launcher.child.pid);
    perGame.push({ key, open: open.kb, closed: closed.kb, processes: closed.processes.length });
    const anon = (m) => m.processes.map((p) => `${p.name.replace('WebKit', '').replace(/Pr(ocess)?$/, '')} ${mb(p.anon + p.shmem).trim()}`).join(' ');
    console.error(`${key.padEnd(12)} open ${mb(open.kb)} MB in ${open.processes.length} processes, closed ${mb(closed.kb)} MB in ${closed.processes.length}; anonymous and shared after closing: ${anon(closed)}`);
  }
  await sleep(settleMs);
  const games = pss(launcher.child.pid);
  console.error(`after the games: ${describe(games)}`);

  await sleep(idleSeconds * 1000);
  const idle = pss(launcher.child.pid);
  console.error(`after idle: ${describe(idle)}`);

  const [load] = readFileSync('/proc/loadavg', 'utf8').split(' ');
  console.log(`launcher PSS, summed over its processes (load average ${load})`);
  console.log(`after start (baseline)                   ${mb(start.kb)} MB in ${start.processes.length} processes`);
  console.log(`after ${PLAYED.length} game windows opened and closed   ${mb(games.kb)} MB in ${games.processes.length} processes   ratio ${(games.kb / start.kb).toFixed(3)}   (target at most 1.1)`);
  console.log(`after ${idleSeconds} s more idle                 ${mb(idle.kb)} MB in ${idle.processes.length} processes   ratio ${(idle.kb / start.kb).toFixed(3)}   (target at most 1.1)`);
  // File-backed pages (libraries, fonts) are split with every other process mapping them, so
  // that part of PSS moves with whatever else runs on the machine; the process's own memory does not.
  const own = (m) => m.processes.reduce((n, p) => n + p.anon + p.shmem, 0);
  console.log(`own memory (anonymous + shared), without the file-backed part:`);
  console.log(`  after start ${mb(own(start)).trim()} MB; after the games ${mb(own(games)).trim()} MB, ratio ${(own(games) / own(start)).toFixed(3)}; after idle ${mb(own(idle)).trim()} MB, ratio ${(own(idle) / own(start)).toFixed(3)}`);
  const growth = (perGame.at(-1).closed - perGame[0].closed) / (perGame.length - 1);
  console.log(`after each closed window, from the first to the last: ${(growth / 1024).toFixed(2)} MB per window`);
  launcher.child.kill();
} finally {
  await desktop.stop();
  await sites.close();
  await reports.close();
}
