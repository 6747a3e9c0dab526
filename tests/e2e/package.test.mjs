// The install rules and the Debian package of this build: the files `cmake --install` puts in
// place pass the desktop and AppStream validators; the .deb passes lintian, names its runtime
// libraries, installs into a fresh dpkg root, starts under Xvfb with the self-updater off, and
// leaves nothing behind when removed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readdirSync, rmSync, existsSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { startDesktop, waitFor, listWindows } from './lib/desktop.mjs';
import { startReports, pageReady } from './lib/launcher.mjs';
import { startUpdateServer } from './update/update-server.mjs';

const BUILD = process.env.VOMLAR_BUILD_DIR;
let work;
let deb;

function sh(command, args, options = {}) {
  return execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...options });
}

function files(root) {
  const out = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      out.push(relative(root, path));
      if (statSync(path, { throwIfNoEntry: false })?.isDirectory()) walk(path);
    }
  };
  walk(root);
  return out.sort();
}

before(() => {
  work = mkdtempSync(join(tmpdir(), 'vomlar-package-'));
  sh('cpack', ['-G', 'DEB', '-B', work], { cwd: BUILD });
  deb = readdirSync(work).find((n) => /^vomlar_.*\.deb$/.test(n));
  assert.ok(deb, `no package in ${readdirSync(work)}`);
  deb = join(work, deb);
});

after(() => { if (work) rmSync(work, { recursive: true, force: true }); });

test('cmake --install puts the programs, desktop entry, icons and metainfo in place and nothing of the tests', () => {
  const prefix = join(work, 'prefix');
  sh('cmake', ['--install', BUILD, '--prefix', prefix]);
  const installed = files(prefix);
  assert.ok(installed.includes('bin/vomlar'));
  assert.ok(installed.includes('share/applications/com.vomlar.launcher.desktop'));
  assert.ok(installed.includes('share/metainfo/com.vomlar.launcher.metainfo.xml'));
  for (const size of [16, 24, 32, 48, 64, 128, 256, 512])
    assert.ok(installed.includes(`share/icons/hicolor/${size}x${size}/apps/com.vomlar.launcher.png`), `${size}px icon`);
  assert.deepEqual(installed.filter((f) => /test|gtest|fixture/i.test(f)), []);
  assert.deepEqual(readdirSync(join(prefix, 'bin')).filter((n) => n !== 'vomlar' && n !== 'vomlar-service'), []);

  sh('desktop-file-validate', [join(prefix, 'share/applications/com.vomlar.launcher.desktop')]);
  sh('appstreamcli', ['validate', '--no-net', join(prefix, 'share/metainfo/com.vomlar.launcher.metainfo.xml')]);
  // A damaged entry is caught, so the check above means something.
  const broken = join(work, 'broken.desktop');
  writeFileSync(broken, '[Desktop Entry]\nType=Application\nExec=vomlar\nCategories=Game\n');
  assert.notEqual(spawnSync('desktop-file-validate', [broken]).status, 0);
});

test('the .deb passes lintian with no errors and names its runtime libraries', () => {
  const fields = sh('dpkg-deb', ['-f', deb]);
  assert.match(fields, /^Package: vomlar$/m);
  assert.match(fields, /^Section: misc$/m);
  assert.match(fields, /^Version: 0\.7\.3-1$/m);
  const depends = (fields.match(/^Depends: (.*)$/m) || [])[1] || '';
  for (const lib of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libcurl4', 'libsodium23', 'libarchive13'])
    assert.match(depends, new RegExp(`\\b${lib.replace(/[.+]/g, '\\$&')}\\b`), `depends on ${lib}: ${depends}`);

  const contents = sh('dpkg-deb', ['-c', deb]);
  assert.match(contents, /\.\/usr\/bin\/vomlar$/m);
  assert.match(contents, /\.\/usr\/share\/applications\/com\.vomlar\.launcher\.desktop$/m);
  assert.match(contents, /\.\/usr\/share\/doc\/vomlar\/copyright$/m);
  const paths = contents.split('\n').filter(Boolean).map((l) => l.split(/\s+/).slice(5).join(' '));
  assert.deepEqual(paths.filter((p) => p !== './' && !p.startsWith('./usr/')), [], 'everything under /usr');
  assert.deepEqual(contents.split('\n').filter((l) => l && !l.includes(' root/root ')), [], 'owned by root');

  const lint = spawnSync('lintian', ['--tag-display-limit', '0', deb], { encoding: 'utf8' });
  const errors = lint.stdout.split('\n').filter((l) => l.startsWith('E:'));
  assert.deepEqual(errors, [], lint.stdout);

  // apt resolves the dependencies of the package file on this Debian system.
  const apt = spawnSync('apt-get', ['install', '--simulate', '--no-install-recommends', deb], { encoding: 'utf8' });
  assert.equal(apt.status, 0, apt.stdout + apt.stderr);
  assert.match(apt.stdout, /Inst vomlar /);
});

test('installed from the .deb, vomlar starts with the self-updater off and removal leaves nothing behind', async () => {
  const root = join(work, 'root');
  for (const dir of ['var/lib/dpkg/info', 'var/lib/dpkg/updates', 'var/lib/dpkg/triggers']) mkdirSync(join(root, dir), { recursive: true });
  writeFileSync(join(root, 'var/lib/dpkg/status'), '');
  writeFileSync(join(root, 'var/lib/dpkg/available'), '');
  const dpkg = (args) => sh('dpkg', [`--root=${root}`, '--force-not-root', '--force-depends', '--force-script-chrootless', ...args]);
  const before = files(root);
  dpkg(['--install', deb]);
  assert.match(dpkg(['--status', 'vomlar']), /^Status: install ok installed$/m);
  assert.ok(existsSync(join(root, 'usr/bin/vomlar')));

  const reports = await startReports();
  const server = await startUpdateServer();
  const desktop = await startDesktop();
  try {
    const child = spawn(join(root, 'usr/bin/vomlar'), [], { env: desktop.env, stdio: 'ignore' });
    desktop.children.push(child);
    const window = await waitFor(async () => (await listWindows(desktop)).find((w) => w.title === 'VOMLAR'), { what: 'the main window' });
    assert.ok(window);
    await pageReady(desktop, reports, 'main');
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal(child.exitCode, null);
    assert.deepEqual(server.state.requests, [], 'a system install asks no update server');
  } finally {
    await desktop.stop();
    await server.close();
    await reports.close();
  }

  dpkg(['--purge', 'vomlar']);
  const left = files(root).filter((f) => !f.startsWith('var/lib/dpkg'));
  assert.deepEqual(left, before.filter((f) => !f.startsWith('var/lib/dpkg')));
});
