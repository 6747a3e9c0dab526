// A throwaway desktop for end-to-end tests of the real launcher: Xvfb, openbox, a D-Bus
// session bus, a fresh HOME with XDG folders, and a default browser that only records the
// addresses it is asked to open.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, chmodSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export async function waitFor(check, { timeout = 30000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

function readLine(stream) {
  return new Promise((resolve, reject) => {
    let text = '';
    stream.on('data', (chunk) => {
      text += chunk;
      const nl = text.indexOf('\n');
      if (nl >= 0) resolve(text.slice(0, nl).trim());
    });
    stream.on('error', reject);
    stream.on('end', () => reject(new Error('stream ended before a line')));
  });
}

// `accessibility`: the desktop runs the accessibility bus (at-spi2-core) and the launcher's toolkit
// and web views report to it, as they do for a player with a screen reader.
export async function startDesktop({ accessibility = false } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'vomlar-e2e-'));
  const home = join(root, 'home');
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
    LANG: 'C.UTF-8',
    NO_AT_BRIDGE: '1',
    GTK_USE_PORTAL: '0',
    // WebKit's sandbox needs user namespaces, which CI containers may not grant.
    WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    LIBGL_ALWAYS_SOFTWARE: '1',
  };
  for (const dir of [env.XDG_DATA_HOME, env.XDG_CONFIG_HOME, env.XDG_CACHE_HOME, env.XDG_RUNTIME_DIR]) mkdirSync(dir, { recursive: true });
  chmodSync(env.XDG_RUNTIME_DIR, 0o700);

  // The default browser: a script that appends each address to a file.
  const opened = join(root, 'opened-urls.txt');
  writeFileSync(opened, '');
  const recorder = join(root, 'record-url');
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(recorder, 0o755);
  mkdirSync(join(env.XDG_DATA_HOME, 'applications'), { recursive: true });
  writeFileSync(join(env.XDG_DATA_HOME, 'applications', 'vomlar-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`);
  writeFileSync(join(env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=vomlar-test-browser.desktop\nx-scheme-handler/https=vomlar-test-browser.desktop\n');

  const children = [];
  const stopFirst = [];
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  children.push(xvfb);
  env.DISPLAY = `:${await readLine(xvfb.stdio[3])}`;

  // A session bus that starts no services: desktop portals activated by GTK would outlive
  // the test and keep its folders mounted.
  const busConfig = join(root, 'session-bus.conf');
  writeFileSync(busConfig, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${root}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  const bus = spawn('dbus-daemon', ['--config-file', busConfig, '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  children.push(bus);
  env.DBUS_SESSION_BUS_ADDRESS = await readLine(bus.stdout);

  if (accessibility) {
    delete env.NO_AT_BRIDGE;
    // Not among `children`: it must end by SIGTERM, on which it ends the bus it started.
    const launcher = spawn('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately'], { env, stdio: 'ignore' });
    stopFirst.push(async () => {
      if (launcher.exitCode !== null || launcher.signalCode !== null) return;
      const exited = new Promise((resolve) => launcher.once('exit', resolve));
      launcher.kill('SIGTERM');
      await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 5000))]);
      if (launcher.exitCode === null && launcher.signalCode === null) launcher.kill('SIGKILL');
    });
    await waitFor(async () => (await run('gdbus', ['call', '--session', '--dest', 'org.a11y.Bus', '--object-path', '/org/a11y/bus',
      '--method', 'org.a11y.Bus.GetAddress'], { env })).stdout.includes('unix:'), { what: 'the accessibility bus' });
  }

  const wm = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' });
  children.push(wm);
  await waitFor(async () => (await run('wmctrl', ['-m'], { env })).stdout.includes('Openbox'), { what: 'openbox' });

  const desktop = {
    root, home, env, children,
    dataFolder: join(env.XDG_DATA_HOME, 'com.vomlar.launcher'),
    openedUrls: () => readFileSync(opened, 'utf8').split('\n').filter(Boolean),
    async x(command, args) {
      return (await run(command, args, { env })).stdout;
    },
    async stop() {
      for (const step of stopFirst) await step();
      for (const child of children.reverse()) {
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      }
      try {
        rmSync(root, { recursive: true, force: true });
      } catch {
        // Something still holds a file there; the folder is in the system's temporary area.
      }
    },
  };
  return desktop;
}

// Top-level windows the window manager knows, with their client geometry and title.
export async function listWindows(desktop) {
  const text = await desktop.x('wmctrl', ['-lG']);
  return text.split('\n').filter(Boolean).map((line) => {
    const [id, , x, y, width, height, , ...title] = line.trim().split(/\s+/);
    return { id, x: +x, y: +y, width: +width, height: +height, title: title.join(' ') };
  });
}

export async function windowState(desktop, id) {
  const text = await desktop.x('xprop', ['-id', id, '_NET_WM_STATE']);
  return {
    fullscreen: text.includes('_NET_WM_STATE_FULLSCREEN'),
    hidden: text.includes('_NET_WM_STATE_HIDDEN'),
    above: text.includes('_NET_WM_STATE_ABOVE'),
    maximised: text.includes('_NET_WM_STATE_MAXIMIZED_VERT') && text.includes('_NET_WM_STATE_MAXIMIZED_HORZ'),
  };
}

// Whether the window manager draws a frame around the window.
export async function decorated(desktop, id) {
  const text = await desktop.x('xprop', ['-id', id, '_NET_FRAME_EXTENTS']);
  const extents = (text.split('=')[1] ?? '').split(',').map(Number);
  return extents.some((n) => n > 0);
}

export async function activeWindow(desktop) {
  const text = await desktop.x('xprop', ['-root', '_NET_ACTIVE_WINDOW']);
  const match = text.match(/window id # (0x[0-9a-f]+)/i);
  return match ? parseInt(match[1], 16) : 0;
}

export function sameWindow(a, b) {
  return parseInt(a, 16) === parseInt(b, 16);
}

export function exists(path) {
  return existsSync(path);
}
