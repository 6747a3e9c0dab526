'use strict';
// Controller navigation: the on-screen keyboard, with the friends view where it has landed.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { padSuite, A, B, RB, UP, DOWN, LEFT, RIGHT, BOB, friendsView, friendsLoaded, chatBox, oskLayout, settle } = require('./pad-harness');

const suite = padSuite();

describe('the on-screen keyboard', () => {
  it('opens on A in the add-friend box, types, and the 41st key adds nothing', async () => {
    const p = await suite.open();
    await friendsView(p);
    await p.page.focus('#f-add');
    await p.tap(A);
    assert.equal(await p.page.evaluate(() => window.oskOpen()), true);
    assert.equal(await p.focused(), '1');
    assert.deepEqual(await oskLayout(p.page), {
      preview: '',
      rows: ['1 2 3 4 5 6 7 8 9 0', 'q w e r t y u i o p', "a s d f g h j k l '", 'z x c v b n m , . ?', 'Shift Space ⌫ Done'],
    });
    for (let i = 0; i < 41; i++) await p.tap(A);
    const full = await p.page.evaluate(() => [document.getElementById('f-add').value, document.querySelector('#osk .osk-preview').textContent]);
    assert.deepEqual(full, ['1'.repeat(40), '1'.repeat(40)]);
    // Space on a full box adds nothing either; ⌫ takes one off.
    await p.page.evaluate(() => {
      const keys = [...document.querySelectorAll('#osk button')];
      keys.find((k) => k.textContent === 'Space').click();
      keys.find((k) => k.textContent === '⌫').click();
    });
    assert.equal(await p.page.evaluate(() => document.getElementById('f-add').value), '1'.repeat(39));
    // B closes only the keyboard; a second B shows the Library.
    await p.tap(B);
    let s = await p.state();
    assert.deepEqual([s.osk, s.view, await p.focused()], [false, 'friends', 'f-add']);
    await p.tap(B);
    s = await p.state();
    assert.deepEqual([s.osk, s.view], [false, 'library']);
    await p.context.close();
  });

  it('adds a friend typed with the controller alone, through the add form', async (t) => {
    const p = await suite.open();
    await friendsView(p);
    if (!(await friendsLoaded(p))) {
      await p.context.close();
      return t.skip('the friends view is not in this page yet');
    }
    await p.page.focus('#f-add');
    await p.tap(A);
    // 1 -> a -> k, type; up to i, type; down to ",", left to m, type; down to the last row, right to Done.
    const path = [DOWN, DOWN, ...Array(7).fill(RIGHT), A, UP, A, DOWN, DOWN, LEFT, A, DOWN, RIGHT];
    const keys = [];
    for (const button of path) {
      await p.tap(button);
      keys.push(await p.focused());
    }
    assert.deepEqual(keys, ['q', 'a', 's', 'd', 'f', 'g', 'h', 'j', 'k', 'k', 'i', 'i', 'k', ',', 'm', 'm', '⌫', 'Done']);
    assert.equal(await p.page.evaluate(() => document.querySelector('#osk .osk-preview').textContent), 'kim');
    await p.tap(A);
    await settle(p, () => p.page.evaluate(() => document.getElementById('f-msg').textContent !== ''));
    const sent = p.requests.filter((r) => r.method === 'POST' && r.path === '/friends' && r.body.action === 'request').map((r) => r.body);
    assert.deepEqual(sent, [{ action: 'request', target: 'kim' }]);
    const after = await p.page.evaluate(() => [window.oskOpen(), document.activeElement.id, document.getElementById('f-add').value, document.getElementById('f-msg').textContent]);
    assert.deepEqual(after, [false, 'f-add', '', 'Request sent to kim.']);
    await p.context.close();
  });

  it('sends a chat message typed with the controller, with "Send"', async (t) => {
    const p = await suite.open();
    await friendsView(p);
    if (!(await friendsLoaded(p))) {
      await p.context.close();
      return t.skip('the friends view is not in this page yet');
    }
    await chatBox(p);
    await p.tap(A);
    // 1 -> q -> a -> s ... h, type; up to y, right to u, up... : "hi" is h (row 2) then i (row 1).
    const path = [DOWN, DOWN, RIGHT, RIGHT, RIGHT, RIGHT, RIGHT, A, UP, RIGHT, RIGHT, A];
    for (const button of path) await p.tap(button);
    assert.equal(await p.page.evaluate(() => document.getElementById('chat-in').value), 'hi');
    await p.page.evaluate(() => [...document.querySelectorAll('#osk button')].find((k) => k.textContent === 'Send').focus());
    await p.tap(A);
    await settle(p, () => p.requests.some((r) => r.method === 'POST' && r.path === '/dm'));
    assert.deepEqual(p.requests.filter((r) => r.method === 'POST' && r.path === '/dm').map((r) => r.body), [{ to: BOB, text: 'hi' }]);
    assert.equal(await p.page.evaluate(() => window.oskOpen()), false);
    await p.context.close();
  });

  it('keeps the focus inside, shifts letters only, and Done submits the form', async () => {
    const p = await suite.open();
    await friendsView(p);
    await p.page.focus('#f-add');
    await p.tap(A);
    // LB and RB do nothing while it is open.
    await p.tap(RB);
    assert.equal((await p.state()).view, 'friends');
    // Walk to "q" and type it, then to Shift.
    const walk = [];
    for (const dir of [DOWN, DOWN, DOWN, DOWN, DOWN, DOWN]) {
      await p.tap(dir);
      walk.push(await p.focused());
    }
    assert.deepEqual(walk.slice(0, 3), ['q', 'a', 'z']);
    assert.ok(['Shift', 'Space'].includes(walk[3]), 'down from the last letter row reaches the last row: ' + walk);
    assert.deepEqual(walk.slice(4), [walk[3], walk[3]], 'the focus stops at the last row');
    await p.page.evaluate(() => [...document.querySelectorAll('#osk button')].find((k) => k.textContent === 'Shift').focus());
    await p.tap(A);
    assert.equal(await p.focused(), 'Shift', 'focus back on the key in the same position');
    const shifted = await oskLayout(p.page);
    assert.deepEqual(shifted.rows.slice(0, 4), ['1 2 3 4 5 6 7 8 9 0', 'Q W E R T Y U I O P', "A S D F G H J K L '", 'Z X C V B N M , . ?']);
    assert.equal(await p.page.evaluate(() => document.querySelector('#osk .osk-shift').getAttribute('aria-pressed')), 'true');
    // Up from Shift lands in the letter rows; shift stays on for every key until pressed again.
    await p.tap(UP);
    const letter = await p.focused();
    await p.tap(A);
    await p.tap(A);
    assert.match(letter, /^[A-Z,.?]$/);
    assert.equal(await p.page.evaluate(() => document.getElementById('f-add').value), letter + letter);
    await p.page.evaluate(() => [...document.querySelectorAll('#osk button')].find((k) => k.textContent === 'Done').focus());
    await p.tap(A);
    const s = await p.state();
    assert.deepEqual([s.osk, await p.focused(), await p.page.evaluate(() => window.__submits)], [false, 'f-add', ['f-add-form']]);
    assert.equal(await p.page.evaluate(() => document.getElementById('osk').hidden), true);
    await p.context.close();
  });

  it('reads "Send" for the chat box, and Escape closes it with its default suppressed', async () => {
    const p = await suite.open();
    await friendsView(p);
    await chatBox(p);
    await p.tap(A);
    assert.equal((await oskLayout(p.page)).rows[4], 'Shift Space ⌫ Send');
    const escape = () =>
      p.page.evaluate(() => !document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    assert.equal(await escape(), true, 'default suppressed');
    assert.deepEqual([(await p.state()).osk, await p.focused()], [false, 'chat-in']);
    // With the keyboard shut, Escape is the page's again.
    assert.equal(await escape(), false);
    // A real key press closes it too.
    await p.tap(A);
    assert.equal((await p.state()).osk, true);
    await p.page.keyboard.press('Escape');
    assert.deepEqual([(await p.state()).osk, await p.focused()], [false, 'chat-in']);
    await p.context.close();
  });

  it('looks as drawn: bottom centre, 24 px up, keys of 40 px and wide keys of 120 px in 15 px mono', async () => {
    const p = await suite.open();
    await friendsView(p);
    await p.page.focus('#f-add');
    await p.tap(A);
    const look = await p.page.evaluate(() => {
      const osk = document.getElementById('osk').getBoundingClientRect();
      const keys = [...document.querySelectorAll('#osk .osk-key')].map((k) => ({ text: k.textContent, box: k.getBoundingClientRect(), font: getComputedStyle(k) }));
      return {
        bottomGap: innerHeight - osk.bottom,
        centreOff: Math.abs(osk.left + osk.width / 2 - innerWidth / 2),
        smallest: Math.min(...keys.map((k) => Math.min(k.box.width, k.box.height))),
        wide: keys.filter((k) => k.text === 'Space' || k.text === 'Done').map((k) => k.box.width >= 120),
        fonts: [...new Set(keys.map((k) => k.font.fontSize + ' ' + /Mono|monospace/.test(k.font.fontFamily)))],
      };
    });
    assert.deepEqual(look, { bottomGap: 24, centreOff: look.centreOff < 1 ? look.centreOff : 'off centre', smallest: look.smallest >= 40 ? look.smallest : 'too small', wide: [true, true], fonts: ['15px true'] });
    if (process.env.VOMLAR_SHOTS) await p.page.screenshot({ path: process.env.VOMLAR_SHOTS + '/osk-main.png' });
    await p.context.close();
  });
});
