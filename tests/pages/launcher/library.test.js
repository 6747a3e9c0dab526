'use strict';
// The library skeleton in the desktop setting: structure as delivered, navigation, tab fallback,
// banners and trailers, helpers, hooks.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startPageServer, launchBrowser, openLauncher } = require('./harness');

const RAIL_ORDER = ['gravepit', 'mars', 'terra', 'mirelund', 'smallfries', 'squadron', 'scrapyard', 'moonbase',
  'cambria', 'smashroyale', 'lastrun', 'apostate', 'tanuki'];

let server;
let browser;
before(async () => {
  server = await startPageServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

// Counts every assignment of a video source, so a restarted trailer is caught even without media.
function countVideoSources() {
  const desc = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src');
  window.__videoSrcSets = 0;
  Object.defineProperty(HTMLMediaElement.prototype, 'src', {
    get() { return desc.get.call(this); },
    set(v) { window.__videoSrcSets++; desc.set.call(this, v); },
    configurable: true,
  });
}

describe('library as delivered', () => {
  it('shows the thirteen games, GRAVEPIT selected, and the start state of tabs and stats', async () => {
    const { page, problems, context } = await openLauncher(browser, server);
    const state = await page.evaluate(() => ({
      title: document.title,
      lang: document.documentElement.lang,
      web: document.documentElement.classList.contains('web'),
      head: document.querySelector('.rail-head').textContent,
      rail: [...document.querySelectorAll('#rail-games > button')].map((b) => b.id.slice(5)),
      current: [...document.querySelectorAll('#rail-games [aria-current="true"]')].map((b) => b.id),
      nsfw: (() => { const t = document.querySelector('#game-apostate .tag'); return t && [t.textContent, t.title]; })(),
      names: [...document.querySelectorAll('#rail-games .tile-name')].map((n) => n.textContent),
      catalogue: Object.keys(GAMES).map((k) => GAMES[k].name),
      bannerAlt: document.getElementById('banner-img').alt,
      visible: ['stat-chain', 'stat-token', 'tab-highscores', 'tab-characters', 'tab-skins', 'pane-overview-gravepit', 'pane-overview-mars', 'upd', 'ovbar', 'confirm', 'logout-btn']
        // On screen: not hidden and taking room (the empty update strip is a live region that takes none).
        .map((id) => [id, !document.getElementById(id).hidden && document.getElementById(id).getBoundingClientRect().height > 0]),
      skinsDisabled: document.getElementById('tab-skins').disabled,
      navs: [...document.querySelectorAll('#nav button')].map((b) => [b.dataset.view, b.textContent.trim(), b.getAttribute('aria-current')]),
      scripts: [...document.scripts].map((s) => s.getAttribute('src')),
      inline: [...document.scripts].filter((s) => !s.src).length,
    }));
    assert.equal(state.title, 'VOMLAR');
    assert.equal(state.lang, 'en');
    assert.equal(state.web, false);
    assert.equal(state.head, 'Games (13)');
    assert.deepEqual(state.rail, RAIL_ORDER);
    assert.deepEqual(state.current, ['game-gravepit']);
    assert.deepEqual(state.nsfw, ['NSFW', 'Adult content (18+)']);
    // The rail carries the catalogue's names.
    assert.deepEqual([...state.names].sort(), [...state.catalogue].sort());
    assert.equal(state.bannerAlt, 'GRAVEPIT');
    assert.deepEqual(Object.fromEntries(state.visible), {
      'stat-chain': true, 'stat-token': false, 'tab-highscores': false, 'tab-characters': true, 'tab-skins': true,
      'pane-overview-gravepit': true, 'pane-overview-mars': false, upd: false, ovbar: false, confirm: false, 'logout-btn': false,
    });
    assert.equal(state.skinsDisabled, true);
    assert.deepEqual(state.navs, [
      ['library', 'Library', 'true'], ['friends', 'Friends', 'false'], ['social', 'Social', 'false'],
      ['profile', 'Profile', 'false'], ['wallet', 'My Wallet', 'false'], ['settings', 'Settings', 'false'],
    ]);
    // Two files, the page's scripts joined in load order (each builds on the ones before it): the
    // first screen's, which asks for the rest. The texts' reader (after the catalogues) leads it.
    assert.deepEqual(state.scripts, ['launcher.js', 'launcher-later.js']);
    const joined = await page.evaluate(async () => {
      const parts = [];
      for (const script of document.scripts) parts.push(...(await (await fetch(script.src)).text()).match(/^\/\/ ---- \S+\.js$/gm));
      return parts;
    });
    assert.deepEqual(joined, ['i18n.js', 'app.js', 'wallet.js', 'signin.js', 'push.js', 'friends.js', 'profile.js', 'settings.js', 'language.js', 'social.js', 'playtime.js', 'scores.js', 'lastfm.js', 'pad.js'].map((n) => '// ---- ' + n));
    assert.equal(state.inline, 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('loads its fonts from the page and every outside link opens a new browser context', async () => {
    const { page, context } = await openLauncher(browser, server);
    await page.evaluate(() => document.fonts.ready);
    const result = await page.evaluate(async () => {
      await Promise.all(['500 1em "Chakra Petch"', '400 1em "IBM Plex Sans"', '400 1em "IBM Plex Mono"'].map((f) => document.fonts.load(f)));
      return {
        loaded: ['Chakra Petch', 'IBM Plex Sans', 'IBM Plex Mono'].map((f) => document.fonts.check('16px "' + f + '"')),
        badLinks: [...document.querySelectorAll('a[href^="http"]')].filter((a) => a.target !== '_blank' || a.rel !== 'noopener').map((a) => a.href),
        markers: document.documentElement.outerHTML.match(/@[A-Z_]+@/g),
      };
    });
    assert.deepEqual(result.loaded, [true, true, true]);
    assert.deepEqual(result.badLinks, []);
    assert.equal(result.markers, null);
    await context.close();
  });
});

describe('skeleton for the other scripts', () => {
  // Elements the later scripts of the page (friends, profile, social, wallet and market, playtime,
  // leaderboards, Last.fm, controller) look up by id.
  const IDS = {
    friends: ['friends-badge', 'f-off', 'f-on', 'f-add-form', 'f-add', 'f-add-go', 'f-msg', 'f-requests', 'f-on-n', 'f-online',
      'f-off-n', 'f-offline', 'f-pending', 'chat-head', 'chat-log', 'chat-form', 'chat-in', 'chat-go', 'chat-off'],
    profile: ['p-off', 'p-on', 'p-name', 'p-addr', 'p-names', 'p-msg', 'p-time'],
    social: ['social-feed'],
    wallet: ['w-off', 'w-on', 'w-addr', 'w-disconnect', 'w-tokens', 'w-nfts', 'connect-box', 'connect-code', 'connect-cancel', 'addr-msg'],
    market: ['pane-characters', 'ops-sorts', 'ops'],
    scores: ['pane-highscores', 'hs-note', 'hs-board'],
    playtime: ['stat-mine', 'pt-mine', 'stat-all', 'pt-all'],
    settings: ['s-themes', 's-display', 's-remix-status', 's-remix', 's-lastfm-box', 's-lastfm-status', 's-lastfm', 's-lastfm-note'],
    shell: ['app', 'ovbar', 'ov-game', 'ov-close', 'ov-exit', 'upd', 'main', 'osk', 'confirm', 'confirm-title', 'confirm-text', 'confirm-no', 'confirm-yes'],
  };

  it('has every element the other scripts need, each id once, with the limits they rely on', async () => {
    const { page, context } = await openLauncher(browser, server);
    const got = await page.evaluate((ids) => ({
      missing: Object.values(ids).flat().filter((id) => !document.getElementById(id)),
      duplicates: [...document.querySelectorAll('[id]')].map((n) => n.id).filter((id, i, all) => all.indexOf(id) !== i),
      limits: [document.getElementById('f-add').maxLength, document.getElementById('chat-in').maxLength],
      sorts: [...document.querySelectorAll('#ops-sorts button')].map((b) => [b.dataset.sort, b.textContent]),
      deskOnly: ['s-display', 's-remix', 's-lastfm-box'].every((id) => document.getElementById(id).closest('.desk-only')),
      outside: ['osk', 'confirm'].every((id) => !document.getElementById('app').contains(document.getElementById(id))),
      dialog: ['role', 'aria-modal', 'aria-labelledby'].map((a) => document.getElementById('confirm').getAttribute(a)),
    }), IDS);
    assert.deepEqual(got, {
      missing: [],
      duplicates: [],
      limits: [40, 500],
      sorts: [['number', 'Newest'], ['price', 'Price'], ['rank', 'Rank'], ['grits', 'GRITS']],
      deskOnly: true,
      outside: true,
      dialog: ['dialog', 'true', 'confirm-title'],
    });
    await context.close();
  });
});

describe('navigation', () => {
  it('switches views, runs view hooks every time, and a game choice returns to the library', async () => {
    const { page, context } = await openLauncher(browser, server);
    const seen = await page.evaluate(() => {
      const log = [];
      viewHooks.push((v) => log.push('view:' + v));
      gameHooks.push((g) => log.push('game:' + g));
      tabHooks.push((t) => log.push('tab:' + t));
      document.getElementById('nav-settings').click();
      const settingsShown = !document.getElementById('view-settings').hidden && document.getElementById('view-library').hidden;
      document.getElementById('nav-settings').click();
      document.getElementById('game-mars').click();
      return { log, settingsShown, view, library: !document.getElementById('view-library').hidden };
    });
    assert.equal(seen.settingsShown, true);
    assert.equal(seen.view, 'library');
    assert.equal(seen.library, true);
    assert.deepEqual(seen.log, ['view:settings', 'view:settings', 'view:library', 'tab:overview', 'game:mars']);
    await context.close();
  });

  it('keeps a tab the new game has and falls back to Overview otherwise', async () => {
    const { page, context } = await openLauncher(browser, server);
    // [game to select first, tab to open, game selected next, tab expected]
    const cases = [
      ['moonbase', 'highscores', 'smallfries', 'highscores'],
      ['moonbase', 'highscores', 'terra', 'overview'],
      ['gravepit', 'characters', 'gravepit', 'characters'],
      ['gravepit', 'characters', 'tanuki', 'overview'],
      ['tanuki', 'overview', 'squadron', 'overview'],
    ];
    for (const [first, openTab, next, expected] of cases) {
      const got = await page.evaluate(([a, t, b]) => {
        document.getElementById('game-' + a).click();
        document.getElementById('tab-' + t).click();
        document.getElementById('game-' + b).click();
        const visiblePanes = [...document.querySelectorAll('.panes > [id^="pane-"]')].filter((p) => !p.hidden).map((p) => p.id);
        return { curTab, visiblePanes, selected: document.getElementById('tab-' + curTab).getAttribute('aria-selected') };
      }, [first, openTab, next]);
      const pane = expected === 'overview' ? 'pane-overview-' + next : 'pane-' + expected;
      assert.deepEqual(got, { curTab: expected, visiblePanes: [pane], selected: 'true' }, `${first}/${openTab} then ${next}`);
    }
    await context.close();
  });

  it('shows each game\'s stats and tabs from its flags', async () => {
    const { page, context } = await openLauncher(browser, server);
    const rows = await page.evaluate(() => Object.keys(GAMES).map((k) => {
      setGame(k);
      const vis = (id) => !document.getElementById(id).hidden;
      const link = document.getElementById('token-link');
      return [k, vis('stat-chain'), vis('tab-characters'), vis('tab-skins'), vis('tab-highscores'), vis('stat-token'),
        vis('stat-token') ? [link.textContent, link.title, new URL(link.href).pathname] : null];
    }));
    const expected = {
      gravepit: [true, true, true, false, false, null],
      smallfries: [false, false, false, true, false, null],
      tanuki: [false, false, false, true, false, null],
      moonbase: [false, false, false, true, true, ['$FTW', 'FTW on Ethereum', '/token/0xbc188b5dbb155b6ea693d46d98bf60b8482939b9']],
      terra: [false, false, false, false, false, null],
    };
    for (const row of rows) {
      if (expected[row[0]]) assert.deepEqual(row.slice(1), expected[row[0]], row[0]);
    }
    await context.close();
  });
});

// The banner video's network state once the page's scripts have run, before its load event.
function recordVideoAtStart() {
  document.addEventListener('DOMContentLoaded', () => {
    window.__videoAtStart = document.getElementById('banner-video').networkState;
  });
}

describe('banner and trailer', () => {
  it('leaves the trailer\'s video alone until the page has loaded', async () => {
    // Pausing a video without a source starts the engine's search for one, and the page's load
    // event then waits for that search.
    const { page, context } = await openLauncher(browser, server, { init: { fn: recordVideoAtStart } });
    assert.equal(await page.evaluate(() => window.__videoAtStart), 0, 'NETWORK_EMPTY');
    await context.close();
  });

  it('plays a trailer muted, does not restart it for the same game, and drops it for a game without one', async () => {
    const { page, context } = await openLauncher(browser, server, { init: { fn: countVideoSources } });
    const steps = await page.evaluate(() => {
      const video = document.getElementById('banner-video');
      const pic = document.getElementById('banner-img');
      const snap = () => ({ sets: window.__videoSrcSets, src: video.getAttribute('src'), videoShown: !video.hidden, picShown: !pic.hidden, muted: video.muted, alt: pic.alt });
      const out = [snap()];
      setGame('gravepit');
      out.push(snap());
      setGame('mars');
      out.push(snap());
      setGame('cambria');
      out.push(snap());
      return out;
    });
    assert.match(steps[0].src, /\/trailers\/gravepit\.mp4$/);
    // Exactly one of trailer and picture is on screen (the fixture's trailer may have failed already).
    assert.notEqual(steps[0].videoShown, steps[0].picShown);
    assert.equal(steps[0].muted, true);
    assert.equal(steps[1].sets, steps[0].sets, 're-selecting GRAVEPIT must not set the source again');
    assert.match(steps[2].src, /\/trailers\/mars\.mp4$/);
    assert.equal(steps[2].sets, steps[1].sets + 1);
    assert.deepEqual([steps[3].src, steps[3].videoShown, steps[3].picShown, steps[3].alt], [null, false, true, 'Cambria']);
    await context.close();
  });

  it('shows the picture when the trailer cannot load, also when the game is chosen again', async () => {
    const { page, context } = await openLauncher(browser, server, { init: { fn: countVideoSources } });
    // The fixture site has no trailer files: the first one fails.
    await page.waitForFunction(() => document.getElementById('banner-video').error !== null);
    const state = await page.evaluate(() => {
      const video = document.getElementById('banner-video');
      const pic = document.getElementById('banner-img');
      const snap = () => ({ sets: window.__videoSrcSets, videoShown: !video.hidden, picShown: !pic.hidden });
      const failed = snap();
      setGame('gravepit');
      return { failed, again: snap() };
    });
    assert.deepEqual(state.failed, { sets: state.failed.sets, videoShown: false, picShown: true });
    assert.deepEqual(state.again, { sets: state.failed.sets, videoShown: false, picShown: true });
    await context.close();
  });

  it('never plays a trailer in the overlay', async () => {
    const { page, context } = await openLauncher(browser, server, { mode: 'overlay', init: { fn: countVideoSources } });
    const state = await page.evaluate(() => {
      setGame('mars');
      const video = document.getElementById('banner-video');
      return { sets: window.__videoSrcSets, src: video.getAttribute('src'), videoShown: !video.hidden, pic: document.getElementById('banner-img').getAttribute('src') };
    });
    assert.deepEqual(state, { sets: 0, src: null, videoShown: false, pic: 'mars-banner.jpg' });
    await context.close();
  });
});

describe('shared helpers', () => {
  it('format addresses and numbers and put data in as text', async () => {
    const { page, context } = await openLauncher(browser, server);
    const got = await page.evaluate(() => {
      const hostile = el('p', 'x', '<img src=x onerror="window.__owned=1">');
      const pic = img('a.png', 'c', 'Alt');
      const bare = img('a.png');
      return {
        short: [short('0xAbCdEf0123456789abcdef0123456789ABCDEF01'), short(null), short('0x12')],
        fmt: [fmt(1234567.5), fmt(undefined), fmt('12'), fmt(NaN), fmt(0)],
        hostile: [hostile.childElementCount, hostile.textContent, hostile.className],
        pic: [pic.alt, pic.title, pic.className],
        bare: [bare.alt, bare.title],
        empty: el('span').textContent,
        label: walletLabel(),
      };
    });
    assert.deepEqual(got.short, ['0xAbCd…EF01', '', '0x12']);
    assert.deepEqual(got.fmt, ['1,234,567.5', '0', '12', '0', '0']);
    assert.deepEqual(got.hostile, [0, '<img src=x onerror="window.__owned=1">', 'x']);
    assert.deepEqual(got.pic, ['Alt', 'Alt', 'c']);
    assert.deepEqual(got.bare, ['', '']);
    assert.equal(got.empty, '');
    assert.equal(got.label, 'Connect wallet');
    await context.close();
  });

  it('keeps running the other hooks when one throws', async () => {
    const { page, context } = await openLauncher(browser, server);
    const log = await page.evaluate(() => {
      const seen = [];
      viewHooks.push(() => { throw new Error('broken script'); });
      viewHooks.push((v) => seen.push(v));
      show('social');
      return seen;
    });
    assert.deepEqual(log, ['social']);
    await context.close();
  });
});
