'use strict';
// Controller navigation: A, B, LB and RB in the main window and web mode, and the confirm box.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { padSuite, A, B, LB, RB, UP, DOWN, LEFT, RIGHT, ALICE, fixture, settle } = require('./pad-harness');

const suite = padSuite();

describe('the buttons in the main window', () => {
  it('A with nothing focused focuses the first candidate and presses nothing', async () => {
    const p = await suite.open();
    await p.page.evaluate(() => document.activeElement && document.activeElement.blur());
    await p.tap(A);
    assert.equal(await p.focused(), 'nav-library');
    assert.deepEqual((await p.state()).clicks, []);
    // The second A presses it.
    await p.tap(A);
    assert.deepEqual((await p.state()).clicks, ['nav-library']);
    await p.context.close();
  });

  it('a button held down counts once; another press needs a release first', async () => {
    const p = await suite.open();
    await p.page.focus('#nav-social');
    await p.pad(p.buttons(A));
    await p.frames(40);
    assert.deepEqual((await p.state()).clicks, ['nav-social']);
    await p.pad({});
    await p.frames();
    await p.pad(p.buttons(A));
    await p.frames();
    assert.deepEqual((await p.state()).clicks, ['nav-social', 'nav-social']);
    await p.context.close();
  });

  it('RB and LB step through the six sections and wrap at both ends', async () => {
    const p = await suite.open();
    const seen = [];
    for (let i = 0; i < 6; i++) {
      await p.tap(RB);
      seen.push([(await p.state()).view, await p.focused()]);
    }
    assert.deepEqual(seen, [
      ['friends', 'nav-friends'],
      ['social', 'nav-social'],
      ['profile', 'nav-profile'],
      ['wallet', 'nav-wallet'],
      ['settings', 'nav-settings'],
      ['library', 'nav-library'],
    ]);
    await p.tap(LB);
    assert.equal((await p.state()).view, 'settings');
    await p.tap(RB);
    assert.equal((await p.state()).view, 'library');
    await p.context.close();
  });

  it('B steps back to the Library and no further', async () => {
    const p = await suite.open();
    await p.page.click('#nav-wallet');
    await p.tap(B);
    assert.equal((await p.state()).view, 'library');
    await p.tap(B);
    assert.equal((await p.state()).view, 'library');
    assert.deepEqual(await p.calls('toggle_overlay'), []);
    await p.context.close();
  });

  it('A presses nothing in a view that B has just hidden, and finds a control on screen instead', async () => {
    const p = await suite.open();
    await p.page.evaluate(() => show('social'));
    await p.page.focus('#social-refresh');
    // B, then A, frames apart but in one task: the engine gets no chance to drop the focus of the
    // hidden button between the two (WebKit never does; Chromium does so when it next renders).
    await p.page.evaluate(() => {
      const frames = [];
      const schedule = window.requestAnimationFrame;
      // From the next frame on, the frames the loop asks for are run here, one after the other.
      window.requestAnimationFrame = (callback) => frames.push(callback);
      schedule(() => {
        for (const state of [{ buttons: { 1: 1 } }, {}, { buttons: { 0: 1 } }, {}]) {
          window.__pad(state);
          const next = frames.shift();
          if (next) next(performance.now());
        }
        window.requestAnimationFrame = schedule;
        for (const callback of frames.splice(0)) schedule(callback);
      });
    });
    await p.frames(2);
    assert.equal((await p.state()).view, 'library');
    assert.deepEqual((await p.state()).clicks, []);
    assert.equal(await p.focused(), 'nav-library');
    await p.context.close();
  });

  it('B closes the name picker before anything else it would do', async () => {
    const p = await suite.open();
    await p.page.evaluate((address) => setWallet(address, 'tok'), ALICE);
    await p.page.click('#nav-profile');
    if (await p.page.evaluate(() => typeof window.namePickerOpen === 'function')) {
      // The profile's own picker: opened with A, its first option focused.
      await settle(p, () => p.page.evaluate(() => !!document.querySelector('.namepick')));
      await p.page.focus('.namepick');
      await p.tap(A);
      assert.equal(await p.page.evaluate(() => window.namePickerOpen()), true);
      assert.equal(await p.page.evaluate(() => document.activeElement.getAttribute('role')), 'option');
    } else {
      // Before the profile view lands: a stand-in with the interface it names.
      await p.page.evaluate(() => {
        let open = true;
        window.namePickerOpen = () => open;
        window.closeNamePicker = () => {
          open = false;
        };
      });
    }
    await p.tap(B);
    assert.deepEqual([(await p.state()).view, await p.page.evaluate(() => window.namePickerOpen())], ['profile', false]);
    await p.tap(B);
    assert.equal((await p.state()).view, 'library');
    await p.context.close();
  });

  it('ignores the controller while the window lacks the input focus', async () => {
    const p = await suite.open();
    await fixture(p.page, [{ id: 'one', x: 100, y: 100 }, { id: 'two', x: 100, y: 200 }, { id: 'three', x: 100, y: 300 }], 'one');
    await p.page.evaluate(() => window.__windowFocus(false));
    await p.pad(p.buttons(DOWN, A));
    await p.frames(40);
    assert.equal(await p.focused(), 'one');
    assert.equal(await p.padnav(), false);
    assert.deepEqual((await p.state()).clicks, []);
    // Back in front with the same buttons still down: the direction moves at once, and A counts
    // as a press, for the last frame that acted saw it up.
    await p.page.evaluate(() => window.__windowFocus(true));
    await p.frames();
    assert.equal(await p.focused(), 'two');
    assert.deepEqual((await p.state()).clicks, ['two']);
    await p.frames(10);
    assert.deepEqual((await p.state()).clicks, ['two']);
    // Out of focus and back with down still held: the held direction was forgotten, so it
    // moves again at once rather than waiting for its repeat.
    await p.page.evaluate(() => window.__windowFocus(false));
    await p.frames(2);
    await p.page.evaluate(() => window.__windowFocus(true));
    await p.frames();
    assert.equal(await p.focused(), 'three');
    await p.context.close();
  });
});

describe('the confirm box', () => {
  it('keeps the focus on Cancel and the yes button, ignores LB and RB, and B answers Cancel', async () => {
    const p = await suite.open();
    await p.page.evaluate(() => {
      window.__answer = 'none';
      confirmBox('Exit GRAVEPIT?', 'Really?', 'Exit GRAVEPIT').then((a) => (window.__answer = a));
    });
    assert.equal(await p.focused(), 'confirm-no');
    const path = [];
    for (const dir of [RIGHT, RIGHT, UP, DOWN, LEFT, LEFT, UP, DOWN]) {
      await p.tap(dir);
      path.push(await p.focused());
    }
    assert.deepEqual(path, ['confirm-yes', 'confirm-yes', 'confirm-yes', 'confirm-yes', 'confirm-no', 'confirm-no', 'confirm-no', 'confirm-no']);
    await p.tap(RB);
    await p.tap(LB);
    let s = await p.state();
    assert.deepEqual([s.view, s.confirm], ['library', true]);
    await p.tap(B);
    s = await p.state();
    assert.deepEqual([s.confirm, await p.page.evaluate(() => window.__answer), s.view], [false, false, 'library']);
    await p.context.close();
  });

  it('sits above the on-screen keyboard, and B answers it before closing the keyboard', async () => {
    const p = await suite.open();
    await fixture(p.page, [{ id: 'name', tag: 'input', x: 200, y: 200, w: 200, h: 30 }], 'name');
    await p.tap(A);
    assert.equal((await p.state()).osk, true);
    await p.page.evaluate(() => {
      window.__answer = 'none';
      confirmBox('Switch?', 'Really?', 'Switch').then((a) => (window.__answer = a));
    });
    const top = await p.page.evaluate(() => {
      const key = document.querySelector('#osk .osk-key').getBoundingClientRect();
      return document.elementFromPoint(key.left + key.width / 2, key.top + key.height / 2).closest('#confirm') !== null;
    });
    assert.equal(top, true, 'the scrim covers the keyboard');
    await p.tap(B);
    let s = await p.state();
    assert.deepEqual([s.confirm, s.osk, await p.page.evaluate(() => window.__answer)], [false, true, false]);
    await p.tap(B);
    s = await p.state();
    assert.deepEqual([s.osk, await p.focused()], [false, 'name']);
    await p.context.close();
  });
});

describe('in web mode', () => {
  it('drives the page the same way', async () => {
    const p = await suite.open({ mode: 'web' });
    await p.tap(RB);
    await p.tap(RB);
    assert.deepEqual([(await p.state()).view, await p.focused()], ['social', 'nav-social']);
    await p.tap(B);
    assert.equal((await p.state()).view, 'library');
    assert.deepEqual(p.problems, []);
    await p.context.close();
  });
});
