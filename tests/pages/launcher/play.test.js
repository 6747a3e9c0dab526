'use strict';
// The play flow and overlay mode with a recording stand-in for the shell's bridge.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startPageServer, launchBrowser, openLauncher } = require('./harness');

const ALICE = '0x5aa1c3e9f0b2d4c6a8e0f1b3d5c7e9a1b3d5f701';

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

const confirmState = (page) => page.evaluate(() => ({
  open: !document.getElementById('confirm').hidden,
  title: document.getElementById('confirm-title').textContent,
  text: document.getElementById('confirm-text').textContent,
  yes: document.getElementById('confirm-yes').textContent,
  focus: document.activeElement && document.activeElement.id,
}));

describe('Play in the main window', () => {
  it('starts the selected game and keeps the button disabled until 800 ms after the launch', async () => {
    const { page, context, calls, problems } = await openLauncher(browser, server, { answers: { games_open: { value: [] }, play: { hold: true } } });
    await page.click('#game-terra');
    await page.click('#play');
    await page.waitForFunction(() => window.__shell.held.length === 1);
    assert.equal(await page.locator('#play').isDisabled(), true);
    // A second press while the launch runs starts nothing.
    await page.locator('#play').click({ force: true });
    // Both moments are stamped inside the page, so a slow machine cannot blur them.
    await page.evaluate(() => {
      const button = document.getElementById('play');
      new MutationObserver(() => {
        if (!button.disabled) window.__enabledAt = performance.now();
      }).observe(button, { attributes: true, attributeFilter: ['disabled'] });
      window.__shell.held[0].resolve(null);
      window.__finishedAt = performance.now();
    });
    await page.waitForFunction(() => window.__enabledAt !== undefined);
    const gap = await page.evaluate(() => window.__enabledAt - window.__finishedAt);
    assert.ok(gap >= 799, 'enabled again ' + gap + ' ms after the launch finished');
    assert.deepEqual((await calls('play')).map((c) => c.args), [{ game: 'terra', join: null, replace: false, name: null }]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('asks before switching, naming every running game, and Cancel starts nothing', async () => {
    const { page, context, calls } = await openLauncher(browser, server, { answers: { games_open: { value: ['mars', 'gravepit'] } } });
    await page.click('#game-terra');
    await page.click('#play');
    await page.waitForFunction(() => window.confirmOpen());
    assert.deepEqual(await confirmState(page), {
      open: true,
      title: 'Switch to Terra Rift?',
      text: 'Mars Roadster Rush and GRAVEPIT is running. Switching closes it, and anything not saved in it is lost.',
      yes: 'Close Mars Roadster Rush and GRAVEPIT and play',
      focus: 'confirm-no',
    });
    // Escape answers the question with Cancel in the main window too, as in every dialog.
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.confirmOpen()), false);
    await page.waitForFunction(() => !document.getElementById('play').disabled);
    await page.click('#play');
    await page.waitForFunction(() => window.confirmOpen());
    await page.click('#confirm-no');
    await page.waitForFunction(() => !document.getElementById('play').disabled);
    assert.equal((await confirmState(page)).open, false);
    assert.deepEqual(await calls('play'), []);
    await context.close();
  });

  it('closes the running game on yes, and names an unknown key by itself', async () => {
    const { page, context, calls, answer } = await openLauncher(browser, server, { answers: { games_open: { value: ['oldgame'] } } });
    await page.evaluate(() => { launch('mars', 'ROOM-1'); });
    await page.waitForFunction(() => window.confirmOpen());
    assert.equal((await confirmState(page)).text, 'oldgame is running. Switching closes it, and anything not saved in it is lost.');
    await page.click('#confirm-yes');
    await page.waitForFunction(() => window.__shell.calls.some((c) => c.command === 'play'));
    assert.deepEqual((await calls('play'))[0].args, { game: 'mars', join: 'ROOM-1', replace: true, name: null });
    // The game already running is not "another" game: no question, no replace.
    await answer('games_open', { value: ['mars'] });
    const started = await page.evaluate(() => launch('mars'));
    assert.equal(started, true);
    assert.deepEqual((await calls('play'))[1].args, { game: 'mars', join: null, replace: false, name: null });
    await context.close();
  });

  it('treats a failing games_open as nothing open and passes the player\'s name', async () => {
    const { page, context, calls } = await openLauncher(browser, server, { answers: { games_open: { reject: 'bridge down' } } });
    const names = await page.evaluate(async (addr) => {
      setWallet(addr, 'tok');
      await launch('gravepit');
      displayName = 'Alice';
      await launch('gravepit');
      return walletLabel();
    }, ALICE);
    assert.equal(names, 'Alice');
    assert.deepEqual((await calls('play')).map((c) => [c.args.replace, c.args.name]), [[false, '0x5aa1…f701'], [false, 'Alice']]);
    assert.equal(await page.evaluate(() => window.confirmOpen()), false);
    await context.close();
  });

  it('passes a play failure to the caller but keeps the Play button working', async () => {
    const { page, context } = await openLauncher(browser, server, { answers: { games_open: { value: [] }, play: { reject: 'Unknown game' } } });
    const error = await page.evaluate(() => launch('gravepit').then(() => 'resolved', (e) => String(e)));
    assert.equal(error, 'Unknown game');
    await page.click('#play');
    await page.waitForFunction(() => window.__shell.calls.filter((c) => c.command === 'play').length === 2);
    await page.waitForFunction(() => !document.getElementById('play').disabled);
    await context.close();
  });

  it('shows update notices in the strip, the later one replacing the earlier', async () => {
    const { page, context, emit } = await openLauncher(browser, server);
    assert.equal(await page.locator('#upd').isVisible(), false);
    await emit('vomlar://updating', '0.7.4');
    assert.equal(await page.locator('#upd').textContent(), 'Updating VOMLAR to 0.7.4. It restarts by itself in a moment.');
    await emit('vomlar://updated-later', null);
    assert.equal(await page.locator('#upd').textContent(), 'A VOMLAR update is ready. It installs the next time you start VOMLAR.');
    assert.equal(await page.locator('#upd').isVisible(), true);
    await context.close();
  });

  it('answers a superseded question with Cancel so no caller waits forever', async () => {
    const { page, context } = await openLauncher(browser, server);
    const answers = await page.evaluate(async () => {
      const first = confirmBox('One?', 'a', 'Yes');
      const second = confirmBox('Two?', 'b', 'Go');
      document.getElementById('confirm-yes').click();
      return [await first, await second, window.confirmOpen()];
    });
    assert.deepEqual(answers, [false, true, false]);
    await context.close();
  });
});

describe('overlay mode', () => {
  const shownOver = async (o, key) => {
    await o.emit('vomlar://overlay-shown', key);
    await o.page.waitForFunction(() => overlayVisible && view === 'friends');
  };

  it('sets up the guide look, the bar and the game name when shown', async () => {
    const o = await openLauncher(browser, server, { mode: 'overlay', answers: { session: { value: null } } });
    const before = await o.page.evaluate(() => ({
      classes: [...document.body.classList].sort(),
      bar: !document.getElementById('ovbar').hidden,
      visible: overlayVisible,
    }));
    assert.deepEqual(before, { classes: ['guide', 'overlay'], bar: true, visible: false });
    await shownOver(o, 'smashroyale');
    assert.equal(await o.page.locator('#ov-game').textContent(), 'Super Smash Royale');
    await o.emit('vomlar://overlay-hidden', null);
    assert.equal(await o.page.evaluate(() => overlayVisible), false);
    await shownOver(o, 'notagame');
    assert.equal(await o.page.locator('#ov-game').textContent(), '');
    assert.deepEqual(o.problems, []);
    await o.context.close();
  });

  it('follows a sign-in and a sign-out made in the main window each time it is shown', async () => {
    const o = await openLauncher(browser, server, { mode: 'overlay', answers: { session: { value: { address: ALICE.toUpperCase().replace('0X', '0x'), token: 't1', career: 'c' } } } });
    await o.page.waitForFunction((a) => wallet === a, ALICE);
    await o.answer('session', { value: null });
    await shownOver(o, 'mars');
    await o.page.waitForFunction(() => wallet === null);
    const out = await o.page.evaluate(() => ({ token, label: document.getElementById('wallet-btn').textContent, logout: document.getElementById('logout-btn').hidden }));
    assert.deepEqual(out, { token: null, label: 'Connect wallet', logout: true });
    await o.answer('session', { value: { address: ALICE, token: 't2' } });
    await shownOver(o, 'mars');
    await o.page.waitForFunction((a) => wallet === a && token === 't2', ALICE);
    await o.context.close();
  });

  it('handles its keys: Escape cancels an open question first, Shift+Tab and Escape hide it', async () => {
    const o = await openLauncher(browser, server, { mode: 'overlay', answers: { session: { value: null } } });
    await shownOver(o, 'terra');
    const toggles = async () => (await o.calls('toggle_overlay')).length;

    await o.page.click('#ov-exit');
    await o.page.waitForFunction(() => window.confirmOpen());
    assert.deepEqual(await confirmState(o.page), {
      open: true,
      title: 'Exit Terra Rift?',
      text: 'The game closes and you go back to the VOMLAR library. Anything not saved in it is lost.',
      yes: 'Exit Terra Rift',
      focus: 'confirm-no',
    });
    await o.page.keyboard.press('Escape');
    assert.equal(await o.page.evaluate(() => window.confirmOpen()), false);
    assert.equal(await toggles(), 0, 'Escape on the question must not hide the overlay');
    assert.deepEqual(await o.calls('exit_game'), []);

    // [key, on-screen keyboard open, toggles expected afterwards]
    const cases = [
      ['Shift+Tab', false, 1],
      ['Escape', false, 2],
      ['Escape', true, 2],
      ['Shift+Tab', true, 3],
    ];
    for (const [key, keyboardOpen, expected] of cases) {
      await o.page.evaluate((k) => { window.oskOpen = () => k; }, keyboardOpen);
      await o.page.keyboard.press(key);
      assert.equal(await toggles(), expected, `${key} with keyboard ${keyboardOpen ? 'open' : 'closed'}`);
    }
    assert.equal(await o.page.evaluate(() => overlayVisible), false);
    await o.context.close();
  });

  it('exits the game on yes, naming an unknown game "the game"', async () => {
    const o = await openLauncher(browser, server, { mode: 'overlay', answers: { session: { value: null } } });
    await shownOver(o, 'somethingelse');
    await o.page.click('#ov-exit');
    await o.page.waitForFunction(() => window.confirmOpen());
    assert.equal((await confirmState(o.page)).title, 'Exit the game?');
    await o.page.click('#confirm-yes');
    await o.page.waitForFunction(() => window.__shell.calls.some((c) => c.command === 'exit_game'));
    assert.equal(await o.page.evaluate(() => overlayVisible), false);
    await o.page.click('#ov-close');
    assert.equal((await o.calls('toggle_overlay')).length, 1);
    await o.context.close();
  });

  it('hides itself before starting the game that runs, and asks before switching', async () => {
    const o = await openLauncher(browser, server, { mode: 'overlay', answers: { session: { value: null }, games_open: { value: ['terra'] } } });
    await shownOver(o, 'terra');
    await o.page.evaluate(() => show('library'));
    await o.page.click('#game-terra');
    await o.page.click('#play');
    await o.page.waitForFunction(() => window.__shell.calls.some((c) => c.command === 'play'));
    const order = (await o.calls()).map((c) => c.command).filter((c) => c === 'toggle_overlay' || c === 'play');
    assert.deepEqual(order, ['toggle_overlay', 'play']);
    await o.page.waitForFunction(() => !document.getElementById('play').disabled);
    await o.page.click('#game-mars');
    await o.page.click('#play');
    await o.page.waitForFunction(() => window.confirmOpen());
    assert.equal((await confirmState(o.page)).title, 'Switch to Mars Roadster Rush?');
    await o.page.click('#confirm-yes');
    await o.page.waitForFunction(() => window.__shell.calls.filter((c) => c.command === 'play').length === 2);
    const last = (await o.calls('play'))[1].args;
    assert.deepEqual([last.game, last.replace], ['mars', true]);
    assert.equal((await o.calls('toggle_overlay')).length, 1, 'switching keeps the overlay until the new game replaces it');
    await o.context.close();
  });

  it('marks the tile strip ends and turns a vertical wheel sideways', async () => {
    const o = await openLauncher(browser, server, { mode: 'overlay', answers: { session: { value: null } } });
    await shownOver(o, 'terra');
    await o.page.evaluate(() => show('library'));
    const classes = () => o.page.evaluate(() => [...document.getElementById('rail-games').classList].filter((c) => c.startsWith('more')).sort());
    await o.page.waitForFunction(() => document.getElementById('rail-games').classList.contains('more-r'));
    assert.deepEqual(await classes(), ['more-r']);
    const box = await o.page.locator('#rail-games').boundingBox();
    await o.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const pageScrollBefore = await o.page.evaluate(() => document.getElementById('main').scrollTop);
    await o.page.mouse.wheel(0, 300);
    await o.page.waitForFunction(() => document.getElementById('rail-games').classList.contains('more-l'));
    assert.equal(await o.page.evaluate(() => document.getElementById('main').scrollTop), pageScrollBefore);
    await o.page.evaluate(() => { const s = document.getElementById('rail-games'); s.style.scrollBehavior = 'auto'; s.scrollLeft = s.scrollWidth; });
    await o.page.waitForFunction(() => !document.getElementById('rail-games').classList.contains('more-r'));
    assert.deepEqual(await classes(), ['more-l']);
    // Outside the Library the strip is not shown at all.
    await o.page.evaluate(() => show('social'));
    assert.equal(await o.page.locator('#rail').isVisible(), false);
    await o.context.close();
  });
});
