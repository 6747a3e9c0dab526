// Time from `play` to the game window's first document running with its scripts, as a ratio to a
// bare WebKitGTK window opened on the same fixture page by an already running program, in the
// same run. Not a test: run it by hand (see README.md).
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { join, resolve } from 'node:path';

const build = resolve(process.argv[2] ?? 'build/test');
process.env.VOMLAR_BIN ??= join(build, 'src/vomlar');
const { startDesktop, waitFor, listWindows } = await import('../../tests/e2e/lib/desktop.mjs');
const { launch, mainWindow, startReports, evaluate, pageReady, callAsPage } = await import('../../tests/e2e/lib/launcher.mjs');
const { startFixtureSites } = await import('../../tests/e2e/games/fixture-sites.mjs');

const runs = Number(process.env.RUNS ?? 10);
// Terra Rift: frame bridge and GAME_SCRIPT only, on the Sandbox fixture host.
const page = 'https://127.0.0.4:8443/play/5428f01c-f212-466d-bf5b-648dd23d0849';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const reports = await startReports();
const sites = await startFixtureSites();
const desktop = await startDesktop();

function firstReport(since, match) {
  return sites.report((r) => r.kind === 'first' && r.t >= since && match(r), 'the first script of the page');
}

try {
  const launcher = launch(desktop);
  await mainWindow(desktop);
  await waitFor(async () => (await pageReady(desktop, reports, 'main')) === 'vomlar-app://localhost/index.html');

  const bare = spawn(join(build, 'bench/games/bench_bare_game_window'), [], { env: desktop.env, stdio: ['pipe', 'pipe', 'inherit'] });
  desktop.children.push(bare);
  const lines = createInterface({ input: bare.stdout });
  const nextLine = () => new Promise((r) => lines.once('line', r));

  const launcherTimes = [];
  const bareTimes = [];
  for (let i = 0; i < runs + 1; i++) {
    // The launcher: the page records the time it calls play.
    sites.received.length = 0;
    const id = reports.newId();
    const started = reports.expect(id);
    await evaluate(desktop, 'main', `(() => { const t0 = Date.now(); window.__SHELL__.invoke('play', { game: 'terra' })
      .then(() => fetch(${JSON.stringify(reports.url)}, { method: 'POST', body: JSON.stringify({ id: ${JSON.stringify(id)}, t0 }) })); })()`);
    const { t0 } = await started;
    const first = await firstReport(t0, (r) => r.bridge);
    await waitFor(async () => (await listWindows(desktop)).some((w) => w.title === 'Terra Rift'), { what: 'the game window mapped' });
    if (i > 0) launcherTimes.push(first.t - t0);
    await callAsPage(desktop, reports, 'main', 'exit_game');
    await waitFor(async () => !(await listWindows(desktop)).some((w) => w.title === 'Terra Rift'), { what: 'the game to close' });

    // The bare window on the same page.
    sites.received.length = 0;
    const opened = nextLine();
    bare.stdin.write(`open ${page}\n`);
    const t1 = Number((await opened).split(' ')[1]);
    const bareFirst = await firstReport(t1, (r) => r.bare);
    await waitFor(async () => (await listWindows(desktop)).some((w) => w.title === 'bare'), { what: 'the bare window mapped' });
    if (i > 0) bareTimes.push(bareFirst.t - t1);
    bare.stdin.write('close\n');
    await waitFor(async () => !(await listWindows(desktop)).some((w) => w.title === 'bare'), { what: 'the bare window to close' });
  }
  const l = median(launcherTimes);
  const b = median(bareTimes);
  console.log(`play to first script, median of ${runs}: launcher ${l} ms, bare window ${b} ms, ratio ${(l / b).toFixed(2)} (target at most 1.10)`);
  console.log(`launcher runs: ${launcherTimes.join(' ')}`);
  console.log(`bare runs:     ${bareTimes.join(' ')}`);
  bare.stdin.end();
  launcher.child.kill();
} finally {
  await desktop.stop();
  await sites.close();
  await reports.close();
}
