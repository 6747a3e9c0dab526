// The launcher's memory over a session: PSS summed over its processes (the UI process and the
// WebKit web and network processes it starts) after start, after ten game windows opened and
// closed, and after an idle period, each as a ratio to the figure after start and to a bare
// WebKitGTK program that does the same in the same run: it keeps a window on the launcher's first
// screen without script and opens and closes the same ten game pages (bench_bare_game_window).
// Not a test: run it by hand (see README.md).
import { spawn } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { availableParallelism, loadavg, tmpdir } from 'node:os';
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

// The same games' play addresses on the fixture sites, for the bare program (the launcher takes
// them from its compiled-in catalogue).
const config = JSON.parse(readFileSync(join(build, 'stage/config.json'), 'utf8'));
const PLAY = { terra: ['sandbox', '/play/5428f01c-f212-466d-bf5b-648dd23d0849'], mars: ['sandbox', '/play/feeaa3c0-f0f2-4377-ad2d-5340fc6248b6'],
  mirelund: ['maker_web', '/mirelund/'], scrapyard: ['studio', '/scrapyard/game.html'], lastrun: ['studio', '/lastrun/'],
  tanuki: ['itch', '/html/1756009/WebGL/index.html'], smashroyale: ['smash', '/index.html'], moonbase: ['moonbase', '/'],
  apostate: ['itch', '/html/16452931/index.html'], cambria: ['cambria', '/play/?world=0'] };
const playAddress = (key) => `https://${config.hosts[PLAY[key][0]]}:${config.https_port}${PLAY[key][1]}`;

// The bare program's main window: the staged first screen with every script taken out.
const snapshotDir = mkdtempSync(join(tmpdir(), 'vomlar-memory-'));
cpSync(join(build, 'stage/web'), snapshotDir, { recursive: true });
writeFileSync(join(snapshotDir, 'index.html'), readFileSync(join(snapshotDir, 'index.html'), 'utf8').replace(/<script\b[^>]*>[\s\S]*?<\/script>\s*/gi, ''));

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

  launcher.child.kill();
  await desktop.stop();

  const bare = await bareSession();
  const own = (m) => m.processes.reduce((n, p) => n + p.anon + p.shmem, 0);
  const anonOnly = (m) => m.processes.reduce((n, p) => n + p.anon, 0);
  const row = (label, l, b) => `${label.padEnd(42)} launcher ${mb(l.kb)} MB, bare ${mb(b.kb)} MB, ratio ${(l.kb / b.kb).toFixed(3)}; own memory ratio ${(own(l) / own(b)).toFixed(3)}`;
  console.log(`PSS summed over each program's processes (load average ${loadavg().map((x) => x.toFixed(2)).join(' ')} on ${availableParallelism()} cores)`);
  console.log(row('after start', start, bare.start));
  console.log(row(`after ${PLAYED.length} game windows opened and closed`, games, bare.games) + '   (target: PSS ratio at most 1.05)');
  console.log(row(`after ${idleSeconds} s more idle`, idle, bare.idle));
  console.log(`launcher against its own start: after the games ${(games.kb / start.kb).toFixed(3)}, after idle ${(idle.kb / start.kb).toFixed(3)}; bare program against its own: ${(bare.games.kb / bare.start.kb).toFixed(3)} and ${(bare.idle.kb / bare.start.kb).toFixed(3)}`);
  // File-backed pages (libraries, fonts) are split with every other process mapping them, so
  // that part of PSS moves with whatever else runs on the machine; the process's own memory does not.
  console.log(`launcher's anonymous memory: after start ${mb(anonOnly(start)).trim()} MB, after idle ${mb(anonOnly(idle)).trim()} MB, ratio ${(anonOnly(idle) / anonOnly(start)).toFixed(3)} (target within 5 %)`);
  const growth = (perGame.at(-1).closed - perGame[0].closed) / (perGame.length - 1);
  console.log(`after each closed window, from the first to the last: ${(growth / 1024).toFixed(2)} MB per window`);
} finally {
  await desktop.stop();
  await sites.close();
  await reports.close();
  rmSync(snapshotDir, { recursive: true, force: true });
}

// The bare program through the same session, on a desktop of its own.
async function bareSession() {
  const bareDesktop = await startDesktop();
  try {
    const bare = spawn(join(build, 'bench/games/bench_bare_game_window'), [`file://${join(snapshotDir, 'index.html')}`],
      { env: bareDesktop.env, stdio: ['pipe', 'ignore', 'inherit'] });
    bareDesktop.children.push(bare);
    await waitFor(async () => (await listWindows(bareDesktop)).some((w) => w.title === 'bare main'), { what: 'the bare main window' });
    await sleep(settleMs);
    const start = pss(bare.pid);
    console.error(`bare, after start: ${describe(start)}`);
    for (const [key] of PLAYED) {
      sites.received.length = 0;
      const t1 = Date.now();
      bare.stdin.write(`open ${playAddress(key)}\n`);
      await sites.report((r) => r.kind === 'first' && r.bare && r.t >= t1 - 1000, `the first script of ${key} in the bare window`);
      await waitFor(async () => (await listWindows(bareDesktop)).some((w) => w.title === 'bare'), { what: 'the bare window' });
      await sleep(1000);
      bare.stdin.write('close\n');
      await waitFor(async () => !(await listWindows(bareDesktop)).some((w) => w.title === 'bare'), { what: 'the bare window to close' });
      await sleep(1000);
    }
    await sleep(settleMs);
    const games = pss(bare.pid);
    console.error(`bare, after the games: ${describe(games)}`);
    await sleep(idleSeconds * 1000);
    const idle = pss(bare.pid);
    console.error(`bare, after idle: ${describe(idle)}`);
    bare.stdin.end();
    return { start, games, idle };
  } finally {
    await bareDesktop.stop();
  }
}
