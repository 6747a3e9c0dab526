// What every template owes the launcher and the pages it runs in: the placeholders and host
// markers the build and the composer fill, no globals beyond the named ones, and no errors
// thrown into a page whatever the page lacks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startSite, htmlPage } from './lib/site.mjs';
import { launchBrowser, openGame, hostOf } from './lib/browser.mjs';
import { compose, source, staged, SCRIPTS_DIR } from './lib/templates.mjs';

const PLACEHOLDERS = {
  'frame_bridge.js': ['JOIN', 'JOIN_UNTIL', 'LANGUAGE', 'PLAYER', 'SESSION', 'VERSION'],
  'game_script.js': ['GAME_ORIGINS'],
  'pad_mapper.js': ['PAD'],
  'adapter_mapper.js': ['ADAPTER'],
  'remix_layout.js': [],
  'remix_signin.js': ['CONNECT'],
  'remix_rooms.js': ['OPEN'],
  'player_name.js': ['HOST', 'KEY'],
  'small_fries_score.js': [],
  'moonbase.js': [],
  'tanuki.js': [],
  'rooms/smashroyale.js': [],
  'rooms/smallfries.js': [],
  'rooms/squadron.js': [],
  'adapters/scrapyard.js': [],
  'adapters/lastrun.js': [],
  'pads/mars.json': [],
};

test('each template carries exactly its placeholders, and host markers the deployments define', () => {
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else files.push(path.relative(SCRIPTS_DIR, full));
    }
  };
  walk(SCRIPTS_DIR);
  assert.deepEqual(files.sort(), Object.keys(PLACEHOLDERS).sort());
  const root = path.resolve(SCRIPTS_DIR, '../..');
  for (const deployment of ['production', 'local', 'test']) {
    const hosts = Object.keys(JSON.parse(fs.readFileSync(path.join(root, `config/${deployment}.json`), 'utf8')).hosts).map((h) => h.toUpperCase());
    for (const name of files) {
      for (const [, marker] of source(name).matchAll(/@HOST_([A-Z_]+)@/g)) assert.ok(hosts.includes(marker), `${name}: ${marker} in ${deployment}`);
    }
  }
  for (const [name, want] of Object.entries(PLACEHOLDERS)) {
    const found = [...new Set([...source(name).matchAll(/\{([A-Z][A-Z_]*)\}/g)].map((m) => m[1]))].sort();
    assert.deepEqual(found, want, name);
  }
  assert.ok(source('frame_bridge.js').includes("'{VERSION}'"), 'the version sits between single quotes');
});

test('records, predicates and the buttons map are single values that drop in unchanged', () => {
  assert.equal(typeof JSON.parse(source('pads/mars.json')).buttons, 'object');
  for (const [name, type] of [
    ['adapters/scrapyard.js', 'object'],
    ['adapters/lastrun.js', 'object'],
    ['rooms/smallfries.js', 'function'],
    ['rooms/squadron.js', 'function'],
  ]) {
    const text = staged(name).trim();
    assert.ok(!text.endsWith(';'), `${name} ends without a semicolon`);
    assert.equal(typeof new Function(`return (${text});`)(), type, name);
  }
  // The Studio host in the match patterns is literal, dots and all.
  const record = new Function(`return (${staged('adapters/scrapyard.js')});`)();
  assert.ok(record.match.test('https://studio.test/scrapyard/game.html'));
  assert.ok(record.match.test('https://studio.test:8443/scrapyard/game.html'));
  assert.ok(!record.match.test('https://studioxtest/scrapyard/game.html'));
  assert.ok(!record.match.test('https://evil.test/?https://studio.test/scrapyard/'));
});

let site;
let browser;
before(async () => {
  site = await startSite();
  browser = await launchBrowser();
  const withFrame = (frameHost) => htmlPage({ body: `<p>game</p><iframe src="${site.tree({ host: frameHost })}"></iframe>` });
  site.page('studio.test', '/scrapyard/game.html', withFrame('other.test'));
  site.page('studio.test', '/lastrun/', withFrame('other.test'));
  site.page('itch.test', '/html/1756009/WebGL/index.html', withFrame('other.test'));
});
after(async () => {
  await browser?.close();
  await site?.close();
});

// Every game these scripts serve, on its own site, with a frame on another origin.
const GAMES = () => [
  ['gravepit', site.tree({ host: 'maker.test', frames: [{ host: 'studio.sandbox.test' }] }), { session: { address: '0x1', career: 'c', token: 't' }, join: 'AB12CD' }],
  ['mars', site.tree({ host: 'studio.sandbox.test', frames: [{ host: 'other.test' }] }), {}],
  ['smallfries', site.tree({ host: 'remix.test', frames: [{ host: 'x.games.remix.test' }] }), { player: 'Kim', join: 'ab_CD-12' }],
  ['squadron', site.tree({ host: 'remix.test', frames: [{ host: 'x.games.remix.test' }] }), { player: 'Kim' }],
  ['scrapyard', site.url('studio.test', '/scrapyard/game.html'), {}],
  ['lastrun', site.url('studio.test', '/lastrun/'), {}],
  ['moonbase', site.tree({ host: 'moonbase.test', frames: [{ host: 'other.test' }] }), {}],
  ['tanuki', site.url('itch.test', '/html/1756009/WebGL/index.html'), {}],
  ['smashroyale', site.tree({ host: 'smash.test', frames: [{ host: 'other.test' }] }), { player: 'Kim', host: 'smash.test' }],
];

const ownNames = () => Object.getOwnPropertyNames(window);

test('the scripts add only the named globals, in every document', async () => {
  const named = ['__VOMLAR__', '__VOMLAR_SESSION__', '__VOMLAR_JOIN__', '__VOMLAR_PLAYER__', '__VOMLAR_LANGUAGE__', '__vomlarJoin', '__vomlarPress', '__vomlarRoom'];
  for (const [key, address, options] of GAMES()) {
    const bare = await openGame(browser, address, { scripts: [] });
    const baseline = new Map();
    for (const frame of bare.page.frames()) baseline.set(hostOf(frame), new Set(await frame.evaluate(ownNames)));
    await bare.close();
    const game = await openGame(browser, address, { scripts: compose(key, options) });
    await game.page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    for (const frame of game.page.frames()) {
      const added = (await frame.evaluate(ownNames)).filter((n) => !baseline.get(hostOf(frame)).has(n));
      const extra = added.filter((n) => !named.includes(n));
      assert.deepEqual(extra, [], `${key} in ${hostOf(frame)}`);
      assert.equal(added.includes('__vomlarRoom'), frame === game.page.mainFrame(), `${key}: __vomlarRoom in the top document only`);
    }
    await game.close();
  }
});

test('pages without a Gamepad API, canvas, body or RemixSDK, with a refusing bridge, get nothing thrown at them', async () => {
  const hostile = [
    'delete Navigator.prototype.getGamepads;',
    "window.fetch = undefined; delete window.CSSStyleSheet;",
    "Object.defineProperty(window, 'indexedDB', { get() { throw new DOMException('denied', 'SecurityError'); } });",
  ];
  site.page('remix.test', '/bare', '<!doctype html><title>x</title>');
  for (const [key, address, options] of [...GAMES(), ['squadron', site.url('remix.test', '/bare'), {}]]) {
    const game = await openGame(browser, address, { scripts: compose(key, options), before: hostile, shell: 'reject', clock: Date.UTC(2026, 0, 1) });
    await game.page.evaluate(() => document.body && document.body.replaceChildren());
    await game.page.clock.runFor(6500);
    await game.each(() => {
      window.postMessage({ type: 'vomlar:pad-hold', on: 'x' }, '*');
      window.postMessage({ type: 'vomlar:fs-state' }, '*');
      window.top.postMessage({ type: 'vomlar:room', code: 5 }, '*');
      window.top.postMessage({ type: 'vomlar:score', result: [] }, '*');
    });
    await game.page.clock.runFor(3500);
    assert.deepEqual(game.errors, [], key);
    await game.close();
  }
});
