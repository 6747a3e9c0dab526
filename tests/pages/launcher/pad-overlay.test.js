'use strict';
// Controller navigation in the overlay window.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { padSuite, A, B, RB, DOWN, ALICE, fixture } = require('./pad-harness');

const suite = padSuite();

describe('in the overlay', () => {
  it('does nothing while hidden; the first frame after it appears judges against the last frame that acted', async () => {
    const p = await suite.open({ mode: 'overlay' });
    await p.page.evaluate(() => document.activeElement && document.activeElement.blur());
    await p.pad(p.buttons(A, DOWN));
    await p.frames(30);
    assert.equal(await p.focused(), null);
    assert.equal(await p.padnav(), false);
    // Shown with A and down held: down moves (to the first candidate) and A, up when the page
    // last acted (never), presses it: "Return to game".
    await p.emit('vomlar://overlay-shown', 'gravepit');
    await p.frames();
    assert.equal(await p.focused(), 'ov-close');
    assert.deepEqual((await p.state()).clicks, ['ov-close']);
    assert.equal((await p.state()).overlayVisible, false);
    assert.equal((await p.calls('toggle_overlay')).length, 1);
    // Shown again, a while later, with A still held since then: no new press.
    await p.frames(10);
    await p.emit('vomlar://overlay-shown', 'gravepit');
    await p.frames(5);
    assert.deepEqual((await p.state()).clicks, ['ov-close']);
    assert.equal((await p.calls('toggle_overlay')).length, 1);
    assert.equal((await p.state()).overlayVisible, true);
    await p.context.close();
  });

  it('B closes only the keyboard, then hides the overlay; RB goes round the sections', async () => {
    const p = await suite.open({ mode: 'overlay', answers: { session: { value: { address: ALICE, token: 'tok' } } } });
    await p.emit('vomlar://overlay-shown', 'mars');
    await p.frames(3);
    assert.equal((await p.state()).view, 'friends');
    await p.page.evaluate(() => {
      if (document.getElementById('f-on').hidden) {
        document.getElementById('f-on').hidden = false;
        document.getElementById('f-off').hidden = true;
      }
    });
    const sections = [];
    for (let i = 0; i < 6; i++) {
      await p.tap(RB);
      sections.push((await p.state()).view);
    }
    assert.deepEqual(sections, ['social', 'profile', 'wallet', 'settings', 'library', 'friends']);
    await p.page.focus('#f-add');
    await p.tap(A);
    assert.equal((await p.state()).osk, true);
    if (process.env.VOMLAR_SHOTS) await p.page.screenshot({ path: process.env.VOMLAR_SHOTS + '/osk-overlay.png' });
    await p.tap(B);
    let s = await p.state();
    assert.deepEqual([s.osk, s.overlayVisible, await p.focused()], [false, true, 'f-add']);
    assert.deepEqual(await p.calls('toggle_overlay'), []);
    await p.tap(B);
    s = await p.state();
    assert.deepEqual([s.overlayVisible, (await p.calls('toggle_overlay')).length, s.view], [false, 1, 'friends']);
    // Hidden: nothing moves.
    await p.tap(RB);
    assert.equal((await p.state()).view, 'friends');
    await p.context.close();
  });

  it('Escape with the keyboard open closes the keyboard and leaves the overlay up', async () => {
    const p = await suite.open({ mode: 'overlay' });
    await p.emit('vomlar://overlay-shown', 'mars');
    await fixture(p.page, [{ id: 'name', tag: 'input', x: 200, y: 200, w: 200, h: 30 }], 'name');
    await p.tap(A);
    await p.page.keyboard.press('Escape');
    const s = await p.state();
    assert.deepEqual([s.osk, s.overlayVisible, (await p.calls('toggle_overlay')).length], [false, true, 0]);
    await p.page.keyboard.press('Escape');
    assert.equal((await p.state()).overlayVisible, false);
    await p.context.close();
  });
});
