// Self-update of a per-user install, end to end: the install made by scripts/install-user from
// the package that scripts/package makes of this build, a newer package signed by minisign
// (the real tool, independent of the launcher's own check), a local HTTPS update server, and
// the real launcher on a test desktop.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, readlinkSync, existsSync, rmSync, mkdirSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, basename } from 'node:path';
import { startDesktop, waitFor, listWindows } from './lib/desktop.mjs';
import { startReports, pageReady, evaluate, callAsPage } from './lib/launcher.mjs';
import { startUpdateServer, UPDATE_BASE } from './update/update-server.mjs';

const SOURCE = process.env.VOMLAR_SOURCE_DIR;
const BUILD = process.env.VOMLAR_BUILD_DIR;
const KEY_DIR = join(SOURCE, 'tests/e2e/update');
const MANIFEST = '/linux/latest.json';

let reports;
let server;
let work;
const pkg = {}; // the packages and signatures the cases serve

function sh(command, args, options = {}) {
  return execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...options });
}

// The newer version: the same program with 0.7.4 compiled into its configuration, so the
// version the running process reports tells the two apart.
function makeNewerPackage(current, version) {
  const root = join(work, `tree-${version}`);
  mkdirSync(root);
  sh('tar', ['-xzf', current, '-C', root]);
  const program = join(root, 'bin/vomlar');
  const bytes = readFileSync(program);
  const from = Buffer.from('"version": "0.7.3"');
  const to = Buffer.from(`"version": "${version}"`);
  assert.equal(from.length, to.length);
  let at = bytes.indexOf(from);
  assert.ok(at >= 0, 'the compiled-in configuration names the version');
  for (; at >= 0; at = bytes.indexOf(from, at + 1)) to.copy(bytes, at);
  writeFileSync(program, bytes);
  writeFileSync(join(root, 'share/vomlar/version'), `${version}\n`);
  const archive = join(work, `vomlar-${version}-linux-x86_64.tar.gz`);
  sh('sh', ['-c', `tar --owner=0 --group=0 -C '${root}' -cf - bin share | gzip -1 > '${archive}'`]);
  return archive;
}

// The trusted comment says which release the bytes are, as scripts/package writes it.
function sign(file, secretKey, signature, comment = 'vomlar 0.7.4 linux-x86_64') {
  sh('minisign', ['-S', '-s', secretKey, '-m', file, '-x', signature, '-t', comment]);
  return readFileSync(signature);
}

function manifest({ version = '0.7.4', url = `${UPDATE_BASE}/pkg/new.tar.gz`, signature = pkg.newSig } = {}) {
  return JSON.stringify({ version, notes: 'test', pub_date: '2026-12-15T00:00:00Z',
    platforms: { 'linux-x86_64': { url, signature: signature.toString('base64') } } });
}

before(async () => {
  reports = await startReports();
  server = await startUpdateServer();
  work = mkdtempSync(join(tmpdir(), 'vomlar-update-e2e-'));
  // The package of this build, made and signed by the packaging command.
  const out = sh(join(SOURCE, 'scripts/package'), [BUILD, join(KEY_DIR, 'test-key.sec'), join(work, 'current'), `${UPDATE_BASE}/pkg`]).trim().split('\n').pop();
  pkg.current = out;
  assert.ok(existsSync(`${out}.minisig`));
  pkg.new = makeNewerPackage(out, '0.7.4');
  pkg.newBytes = readFileSync(pkg.new);
  pkg.newSig = sign(pkg.new, join(KEY_DIR, 'test-key.sec'), `${pkg.new}.minisig`);
  // Another signer's key, made for this run.
  sh('minisign', ['-G', '-W', '-p', join(work, 'other.pub'), '-s', join(work, 'other.sec')]);
  pkg.otherSig = sign(pkg.new, join(work, 'other.sec'), join(work, 'other.minisig'));
  // The right key and the right release, over other bytes: the current package.
  pkg.wrongSig = sign(out, join(KEY_DIR, 'test-key.sec'), join(work, 'wrong.minisig'));
  // The current package as the packaging command signed it: a real, older release.
  pkg.currentBytes = readFileSync(out);
  pkg.currentSig = readFileSync(`${out}.minisig`);
  pkg.otherPlatformSig = sign(pkg.new, join(KEY_DIR, 'test-key.sec'), join(work, 'arm.minisig'), 'vomlar 0.7.4 linux-aarch64');
  pkg.unnamedSig = sign(pkg.new, join(KEY_DIR, 'test-key.sec'), join(work, 'unnamed.minisig'), `test ${basename(pkg.new)}`);
});

after(async () => {
  await server?.close();
  await reports?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// A desktop with VOMLAR installed for its user from the current package, running from the
// stable link, with the update check held until the test listens for the update events.
async function withInstalled(body) {
  server.reset();
  const gate = server.holdManifest();
  const desktop = await startDesktop();
  try {
    sh(join(SOURCE, 'scripts/install-user'), [pkg.current, join(KEY_DIR, 'test-key.pub')], { env: desktop.env });
    const root = join(desktop.env.XDG_DATA_HOME, 'vomlar');
    const program = join(root, 'current/bin/vomlar');
    const child = spawn(program, [], { env: desktop.env, stdio: ['ignore', 'pipe', 'pipe'] });
    desktop.children.push(child);
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    const launcher = {
      child, exited, root,
      output: () => output,
      runningProgram: () => readlinkSync(`/proc/${child.pid}/exe`),
      currentLink: () => readlinkSync(join(root, 'current')),
      versions: () => readdirSync(join(root, 'versions')).sort(),
    };
    await waitFor(async () => (await listWindows(desktop)).find((w) => w.title === 'VOMLAR'), { what: 'the main window' });
    await pageReady(desktop, reports, 'main');
    await listenForUpdateEvents(desktop);
    await body({ desktop, launcher, release: gate.open });
  } finally {
    gate.open();
    await desktop.stop();
  }
}

function updateEvents() {
  return reports.received.filter((r) => r.id === 'update-event').map((r) => [r.name, r.payload]);
}

async function listenForUpdateEvents(desktop) {
  reports.received.length = 0;
  const id = reports.newId();
  const ready = reports.expect(id);
  await evaluate(desktop, 'main', `(async () => {
    const send = (body) => fetch(${JSON.stringify(reports.url)}, { method: 'POST', body: JSON.stringify(body) });
    for (const name of ['vomlar://updating', 'vomlar://updated-later'])
      await window.__SHELL__.listen(name, (e) => send({ id: 'update-event', name, payload: e.payload }));
    send({ id: ${JSON.stringify(id)} });
  })()`);
  await ready;
}

// Settles after the last step the server saw, then checks that nothing was installed.
async function assertNothingInstalled(launcher) {
  await new Promise((r) => setTimeout(r, 3000));
  assert.equal(launcher.child.exitCode, null, launcher.output());
  assert.match(launcher.runningProgram(), /\/versions\/0\.7\.3\/bin\/vomlar$/);
  assert.equal(launcher.currentLink(), 'versions/0.7.3');
  assert.deepEqual(launcher.versions(), ['0.7.3']);
}

test('an update to a newer version: "vomlar://updating", then the new version runs and owns the single instance', () => withInstalled(async ({ desktop, launcher, release }) => {
  server.state.manifest = manifest();
  server.state.packages.set('/pkg/new.tar.gz', pkg.newBytes);
  // The download waits until the page has told of the event: once the package is in, the
  // launcher restarts at once and the page's report could be cut off with it.
  const download = server.holdPackage();
  release();
  await waitFor(() => updateEvents().length === 1, { what: 'the updating event' });
  assert.deepEqual(updateEvents(), [['vomlar://updating', '0.7.4']]);
  download.open();

  await waitFor(() => /\/versions\/0\.7\.4\/bin\/vomlar$/.test(launcher.runningProgram()), { what: 'the new version to run', timeout: 60000 });
  assert.equal(server.state.requests[0].accept, 'application/json');
  assert.equal(launcher.currentLink(), 'versions/0.7.4');
  assert.deepEqual(launcher.versions(), ['0.7.3', '0.7.4']);
  // The running program is the one whose compiled-in version is 0.7.4.
  assert.ok(readFileSync(launcher.runningProgram()).includes('"version": "0.7.4"'));

  // The new version opens its main window and checks again: nothing newer, nothing happens.
  const window = await waitFor(async () => (await listWindows(desktop)).find((w) => w.title === 'VOMLAR'), { what: 'the new main window' });
  await pageReady(desktop, reports, 'main');
  await waitFor(() => server.state.requests.filter((r) => r.path === MANIFEST).length === 2, { what: 'the new version\'s check' });

  // A second launch hands over to the new version and ends; no second window.
  const second = spawn(join(launcher.root, 'current/bin/vomlar'), [], { env: desktop.env, stdio: 'ignore' });
  desktop.children.push(second);
  const { code } = await new Promise((resolve) => second.on('exit', (c) => resolve({ code: c })));
  assert.equal(code, 0);
  assert.deepEqual((await listWindows(desktop)).map((w) => w.id), [window.id]);
  assert.equal(launcher.child.exitCode, null);
  assert.match(launcher.runningProgram(), /\/versions\/0\.7\.4\//);
}));

test('no newer version: no event, no download, nothing changes', () => withInstalled(async ({ launcher, release }) => {
  server.state.manifest = manifest({ version: '0.7.3' });
  server.state.packages.set('/pkg/new.tar.gz', pkg.newBytes);
  release();
  await server.waitFor(MANIFEST, { answered: true });
  await assertNothingInstalled(launcher);
  assert.deepEqual(updateEvents(), []);
  assert.deepEqual(server.state.requests.map((r) => r.path), [MANIFEST]);
}));

test('a game window open at the check: no event and no download', () => withInstalled(async ({ desktop, launcher, release }) => {
  server.state.manifest = manifest();
  server.state.packages.set('/pkg/new.tar.gz', pkg.newBytes);
  const played = await callAsPage(desktop, reports, 'main', 'play', { game: 'mars' });
  assert.equal(played.error, undefined, JSON.stringify(played));
  await waitFor(async () => (await listWindows(desktop)).length >= 2, { what: 'the game window' });
  release();
  await server.waitFor(MANIFEST, { answered: true });
  await assertNothingInstalled(launcher);
  assert.deepEqual(updateEvents(), []);
  assert.deepEqual(server.state.requests.map((r) => r.path), [MANIFEST]);
}));

test('a game window opened during the download: "vomlar://updated-later" and the old version keeps running', () => withInstalled(async ({ desktop, launcher, release }) => {
  server.state.manifest = manifest();
  server.state.packages.set('/pkg/new.tar.gz', pkg.newBytes);
  const download = server.holdPackage();
  release();
  await server.waitFor('/pkg/new.tar.gz');
  await waitFor(() => updateEvents().length === 1, { what: 'the updating event' });
  assert.deepEqual(updateEvents(), [['vomlar://updating', '0.7.4']]);

  const played = await callAsPage(desktop, reports, 'main', 'play', { game: 'mars' });
  assert.equal(played.error, undefined, JSON.stringify(played));
  await waitFor(async () => (await listWindows(desktop)).length >= 2, { what: 'the game window' });
  download.open();

  await waitFor(() => updateEvents().length === 2, { what: 'the updated-later event' });
  assert.deepEqual(updateEvents(), [['vomlar://updating', '0.7.4'], ['vomlar://updated-later', null]]);
  await assertNothingInstalled(launcher);
  assert.deepEqual(updateEvents().length, 2);
}));

// Each is refused: never installed, no crash, nothing after the failure. What the signature
// vouches for (its signer and its trusted comment) is checked before anything is announced or
// downloaded; the bytes once they are in. `logged`: what the launcher writes about it.
const refused = [
  { name: 'a signature that does not match the package', serve: () => manifest({ signature: pkg.wrongSig }), downloads: true,
    logged: /update to 0\.7\.4 refused: the signature does not match/ },
  { name: 'an old release signed with the real key, offered as 99.0.0 (a rollback)',
    serve: () => manifest({ version: '99.0.0', signature: pkg.currentSig }), body: () => pkg.currentBytes,
    logged: /update to 99\.0\.0 refused: the signature covers version 0\.7\.3, not the offered 99\.0\.0/ },
  { name: 'a newer package signed for another platform', serve: () => manifest({ signature: pkg.otherPlatformSig }),
    logged: /update to 0\.7\.4 refused: the signature is for linux-aarch64, not this platform/ },
  { name: 'a signature whose trusted comment names no release', serve: () => manifest({ signature: pkg.unnamedSig }),
    logged: /update to 0\.7\.4 refused: the signature does not say which release/ },
  { name: 'a signature by another key', serve: () => manifest({ signature: pkg.otherSig }), logged: /refused: signed by another key/ },
  { name: 'a truncated package', serve: () => manifest(), body: () => pkg.newBytes.subarray(0, pkg.newBytes.length >> 1), downloads: true },
  { name: 'a tampered manifest signature', serve: () => {
      const text = pkg.newSig.toString('utf8').split('\n');
      text[1] = text[1].slice(0, 20) + (text[1][20] === 'A' ? 'B' : 'A') + text[1].slice(21);
      return manifest({ signature: Buffer.from(text.join('\n')) });
    }, logged: /update to 0\.7\.4 refused: the trusted comment does not match its signature/ },
  { name: 'a package address that is not HTTPS', serve: () => manifest({ url: 'http://127.0.0.19:8443/pkg/new.tar.gz' }), announced: true },
  { name: 'a huge manifest', serve: () => JSON.stringify({ ...JSON.parse(manifest()), notes: 'x'.repeat(1 << 20) }) },
  { name: 'wrong JSON types', serve: () => JSON.stringify({ version: 0.74, platforms: { 'linux-x86_64': { url: 5, signature: [] } } }) },
  { name: 'a version that does not parse', serve: () => manifest({ version: 'new' }) },
  { name: 'a version that names a folder', serve: () => manifest({ version: '0.7.4/../../../x' }) },
  { name: 'no manifest at the endpoint', serve: () => null },
];

for (const c of refused) {
  test(`${c.name}: refused and the running version untouched`, () => withInstalled(async ({ launcher, release }) => {
    server.state.manifest = c.serve();
    server.state.packages.set('/pkg/new.tar.gz', c.body ? c.body() : pkg.newBytes);
    release();
    await server.waitFor(c.downloads ? '/pkg/new.tar.gz' : MANIFEST, { answered: c.serve() !== null });
    await assertNothingInstalled(launcher);
    assert.deepEqual(updateEvents(), c.downloads || c.announced ? [['vomlar://updating', '0.7.4']] : []);
    assert.equal(server.state.requests.some((r) => r.path === '/pkg/new.tar.gz'), Boolean(c.downloads));
    if (c.logged) assert.match(launcher.output(), c.logged);
  }));
}

test('an unreachable endpoint: the launcher runs on with no event', async () => {
  await server.close();
  try {
    await withInstalled(async ({ desktop, launcher, release }) => {
      release();
      await assertNothingInstalled(launcher);
      assert.deepEqual(updateEvents(), []);
      // Still fully working: a command answers.
      assert.deepEqual((await callAsPage(desktop, reports, 'main', 'get_settings')).value, { fullscreen: false, language: '', notifications: true, remix: false });
    });
  } finally {
    server = await startUpdateServer();
  }
});
