'use strict';
// Controller navigation: a game controller (standard mapping) moves the focus by position on
// screen, presses, steps back and switches sections, and an on-screen keyboard types into text
// boxes. Runs in the main window, the overlay and web mode alike. Loaded last: it reads the
// page-global state and helpers of app.js and the hand-offs the other scripts provide.

(() => {
  const ROWS = ['1234567890', 'qwertyuiop', "asdfghjkl'", 'zxcvbnm,.?'];

  const FIRST_REPEAT_MS = 380;
  const NEXT_REPEAT_MS = 110;
  const STICK = 0.6;
  // A candidate must lie clearly ahead; straight-ahead beats closer-but-sideways by this weight.
  const MIN_AHEAD_PX = 4;
  const ACROSS_WEIGHT = 2.5;

  const A = 0;
  const B = 1;
  const LB = 4;
  const RB = 5;
  const ACTION_BUTTONS = [A, B, LB, RB];

  // Directions as indices, so a frame allocates nothing: none, up, down, left, right.
  const NONE = 0;
  const DX = [0, 0, 0, -1, 1];
  const DY = [0, -1, 1, 0, 0];

  const CANDIDATES = 'button, a[href], input, [tabindex]';
  const TEXT_TYPES = new Set(['text', 'search', 'email', 'url', 'tel', 'password']);

  // Controller state.
  let held = NONE;
  let nextRepeat = 0;
  const lastDown = [false, false, false, false];

  // On-screen keyboard state.
  const osk = $('osk');
  let target = null;
  let shift = false;

  // ---------------------------------------------------------------------------------------------
  // Focus candidates and moving between them

  function isTextInput(node) {
    return !!node && node.tagName === 'INPUT' && TEXT_TYPES.has(node.type);
  }

  function qualifies(node) {
    const tag = node.tagName;
    if (tag === 'INPUT') {
      if (!TEXT_TYPES.has(node.type)) return false;
    } else if (tag !== 'BUTTON' && !(tag === 'A' && node.hasAttribute('href'))) {
      if (!node.hasAttribute('tabindex') || node.tabIndex === -1) return false;
    }
    if (node.matches(':disabled')) return false;
    if (node.closest('[hidden]')) return false;
    return true;
  }

  function inWindow(box) {
    if (box.width <= 0 || box.height <= 0) return false;
    return box.right > 0 && box.bottom > 0 && box.left < innerWidth && box.top < innerHeight;
  }

  function scope() {
    if (target) return osk;
    if (window.confirmOpen()) return $('confirm');
    return document.body;
  }

  // The candidates are kept between moves: a held direction repeats every 110 ms, and searching
  // the whole page and reading every box on each repeat cost more than all the rest of the frame
  // loop. Any change to the document drops the list; a scroll, a resize, a picture or font
  // arriving or an animation ending drops only the boxes, since the same elements still qualify
  // but may have moved or left the window.
  let keptRoot = null;
  let keptNodes = null; // the qualifying elements of keptRoot, in document order
  let keptList = null; // those of them inside the window, each with its box

  const changes = new MutationObserver(() => {
    keptNodes = null;
    keptList = null;
  });
  changes.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });

  const dropBoxes = () => {
    keptList = null;
  };
  // Scrolls of inner boxes, pictures' loads and animations' ends do not bubble: caught on the way down.
  for (const type of ['scroll', 'load', 'transitionend', 'animationend']) {
    window.addEventListener(type, dropBoxes, { capture: true, passive: true });
  }
  window.addEventListener('resize', dropBoxes, { passive: true });
  if (document.fonts) document.fonts.addEventListener('loadingdone', dropBoxes);

  // In document order, each with its box.
  function candidates() {
    const root = scope();
    // A change made earlier in this same task has not reached the observer's callback yet.
    if (changes.takeRecords().length || root !== keptRoot) {
      keptRoot = root;
      keptNodes = null;
      keptList = null;
    }
    if (!keptNodes) {
      keptNodes = [];
      for (const node of root.querySelectorAll(CANDIDATES)) {
        if (root === document.body && osk.contains(node)) continue;
        if (qualifies(node)) keptNodes.push(node);
      }
    }
    if (!keptList) {
      keptList = [];
      for (const node of keptNodes) {
        const box = node.getBoundingClientRect();
        if (inWindow(box)) keptList.push({ node, box });
      }
    }
    return keptList;
  }

  // Focus without the platform's own scroll, then scroll only as far as needed to show it. When
  // that scrolled, every kept box is off by the same amount: read them again at the next move
  // (the scroll event that says so comes only with the next frame).
  function focusOn(node) {
    const before = node.getBoundingClientRect();
    node.focus({ preventScroll: true });
    node.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const after = node.getBoundingClientRect();
    if (after.top !== before.top || after.left !== before.left) dropBoxes();
  }

  function markPad() {
    if (!document.body.classList.contains('padnav')) document.body.classList.add('padnav');
  }

  function move(dx, dy) {
    markPad();
    const list = candidates();
    if (!list.length) return;
    const current = list.find((c) => c.node === document.activeElement);
    if (!current) {
      focusOn(list[0].node);
      return;
    }
    const cx = current.box.left + current.box.width / 2;
    const cy = current.box.top + current.box.height / 2;
    let best = null;
    let bestScore = Infinity;
    for (const c of list) {
      if (c === current) continue;
      const ox = c.box.left + c.box.width / 2 - cx;
      const oy = c.box.top + c.box.height / 2 - cy;
      const ahead = ox * dx + oy * dy;
      if (ahead <= MIN_AHEAD_PX) continue;
      const across = dx ? Math.abs(oy) : Math.abs(ox);
      const score = ahead + ACROSS_WEIGHT * across;
      // Strictly lower: on a tie the earlier one in document order stays.
      if (score < bestScore) {
        best = c.node;
        bestScore = score;
      }
    }
    if (best) focusOn(best);
  }

  // ---------------------------------------------------------------------------------------------
  // Buttons

  function nothingFocused() {
    const active = document.activeElement;
    return !active || active === document.body || active === document.documentElement;
  }

  // A press acts only on what the player can see: a focus left behind in a view that was just
  // hidden, or outside the open keyboard or dialog, counts as no focus.
  function focusIsCandidate() {
    const active = document.activeElement;
    return candidates().some((c) => c.node === active);
  }

  function press() {
    markPad();
    if (nothingFocused() || !focusIsCandidate()) {
      move(0, 1);
      return;
    }
    const active = document.activeElement;
    if (isTextInput(active)) openKeyboard(active);
    else active.click();
  }

  function back() {
    markPad();
    if (window.confirmOpen()) window.confirmCancel();
    else if (target) closeKeyboard();
    else if (typeof window.namePickerOpen === 'function' && window.namePickerOpen()) {
      if (typeof window.closeNamePicker === 'function') window.closeNamePicker();
    } else if (OVERLAY) closeOverlay();
    else if (view !== 'library') show('library');
  }

  function section(step) {
    markPad();
    if (window.confirmOpen() || target) return;
    const navs = candidates()
      .map((c) => c.node)
      .filter((node) => node.parentElement && node.parentElement.id === 'nav' && node.dataset.view);
    if (!navs.length) return;
    let at = navs.findIndex((node) => node.id === 'nav-' + view);
    if (at < 0) at = 0;
    const next = navs[(at + step + navs.length) % navs.length];
    next.click();
    focusOn(next);
  }

  function act(button) {
    if (button === A) press();
    else if (button === B) back();
    else {
      // The bumpers move the way the sections sit on screen: in a mirrored page the next one is on the left.
      const step = button === LB ? -1 : 1;
      section(document.documentElement.dir === 'rtl' ? -step : step);
    }
  }

  // ---------------------------------------------------------------------------------------------
  // The frame loop

  function firstPad() {
    let pads;
    try {
      pads = navigator.getGamepads ? navigator.getGamepads() : null;
    } catch (err) {
      return null; // refused by the platform (policy, insecure context): no controller
    }
    if (!pads) return null;
    for (let i = 0; i < pads.length; i++) {
      const pad = pads[i];
      if (pad && pad.connected) return pad;
    }
    return null;
  }

  function isDown(pad, index) {
    const button = pad.buttons[index];
    return !!button && button.pressed === true;
  }

  function direction(pad) {
    const across = +pad.axes[0] || 0;
    const down = +pad.axes[1] || 0;
    if (isDown(pad, 12) || down < -STICK) return 1;
    if (isDown(pad, 13) || down > STICK) return 2;
    if (isDown(pad, 14) || across < -STICK) return 3;
    if (isDown(pad, 15) || across > STICK) return 4;
    return NONE;
  }

  function readPad(now) {
    const pad = firstPad();
    if (!pad || !document.hasFocus() || (OVERLAY && !overlayVisible)) {
      // Button states stay as the last acting frame saw them.
      held = NONE;
      return;
    }
    const dir = direction(pad);
    if (dir !== held) {
      held = dir;
      nextRepeat = now + FIRST_REPEAT_MS;
      if (dir !== NONE) move(DX[dir], DY[dir]);
    } else if (dir !== NONE && now >= nextRepeat) {
      nextRepeat = now + NEXT_REPEAT_MS;
      move(DX[dir], DY[dir]);
    }
    for (let i = 0; i < ACTION_BUTTONS.length; i++) {
      const down = isDown(pad, ACTION_BUTTONS[i]);
      const wasDown = lastDown[i];
      lastDown[i] = down;
      if (down && !wasDown) act(ACTION_BUTTONS[i]);
    }
  }

  function frame() {
    requestAnimationFrame(frame);
    try {
      readPad(performance.now());
    } catch (err) {
      console.error(err);
    }
  }

  // ---------------------------------------------------------------------------------------------
  // The on-screen keyboard

  function key(label, onPress, cls) {
    const button = el('button', cls ? 'osk-key ' + cls : 'osk-key', label);
    button.type = 'button';
    if (label.length === 1) button.translate = false; // a keycap's character is not a word
    button.addEventListener('click', onPress);
    return button;
  }

  function drawPreview() {
    const preview = osk.querySelector('.osk-preview');
    if (!preview || !target) return;
    // A password never shows in clear, not even on the big preview line.
    preview.textContent = target.type === 'password' ? '•'.repeat(target.value.length) : target.value;
    // Long texts keep their end, where typing happens, in sight.
    preview.scrollLeft = preview.scrollWidth;
  }

  function type(text) {
    if (!target) return;
    if (target.maxLength >= 0 && target.value.length + text.length > target.maxLength) return;
    target.value += text;
    target.dispatchEvent(new Event('input', { bubbles: true }));
    drawPreview();
  }

  function erase() {
    if (!target || !target.value) return;
    target.value = Array.from(target.value).slice(0, -1).join('');
    target.dispatchEvent(new Event('input', { bubbles: true }));
    drawPreview();
  }

  function toggleShift() {
    const keys = Array.from(osk.querySelectorAll('.osk-key'));
    const at = keys.indexOf(document.activeElement);
    shift = !shift;
    buildKeyboard();
    const again = osk.querySelectorAll('.osk-key')[at];
    if (again) focusOn(again);
  }

  function finish() {
    const form = target && target.form;
    closeKeyboard();
    if (!form) return;
    if (typeof form.requestSubmit === 'function') form.requestSubmit();
    else form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  }

  function buildKeyboard() {
    const rows = [el('div', 'osk-preview')];
    for (const row of ROWS) {
      const line = el('div', 'osk-row');
      for (const ch of row) {
        const shown = shift ? ch.toUpperCase() : ch;
        line.append(key(shown, () => type(shown)));
      }
      rows.push(line);
    }
    const last = el('div', 'osk-row');
    const shiftKey = key(t('osk.shift'), toggleShift, 'osk-shift');
    shiftKey.setAttribute('aria-pressed', shift ? 'true' : 'false');
    const eraseKey = key('⌫', erase);
    eraseKey.setAttribute('aria-label', t('osk.backspace'));
    last.append(
      shiftKey,
      key(t('osk.space'), () => type(' '), 'wide'),
      eraseKey,
      key(target && target.id === 'chat-in' ? t('chat-form.send') : t('osk.done'), finish, 'wide osk-done')
    );
    rows.push(last);
    osk.replaceChildren(...rows);
    drawPreview();
  }

  function openKeyboard(input) {
    target = input;
    shift = false;
    buildKeyboard();
    osk.hidden = false;
    focusOn(osk.querySelector('.osk-key'));
  }

  function closeKeyboard() {
    const input = target;
    target = null;
    osk.hidden = true;
    if (input && input.isConnected) focusOn(input);
  }

  window.oskOpen = () => target !== null;

  // ---------------------------------------------------------------------------------------------
  // Wiring

  osk.setAttribute('role', 'group');
  osk.setAttribute('aria-label', t('osk.label'));

  // Tab and Shift+Tab go round the keys while the keyboard is open, as they do in a dialog.
  osk.addEventListener('keydown', (e) => {
    if (e.key !== 'Tab' || !target || e.defaultPrevented) return;
    const keys = [...osk.querySelectorAll('.osk-key')];
    const at = keys.indexOf(document.activeElement);
    e.preventDefault();
    keys[(at + (e.shiftKey ? -1 : 1) + keys.length) % keys.length].focus();
  });

  window.addEventListener(
    'keydown',
    (e) => {
      if (e.key !== 'Escape' || !target || e.defaultPrevented) return;
      e.preventDefault();
      e.stopPropagation();
      closeKeyboard();
    },
    true
  );

  // The controller's outline goes as soon as the mouse is used. Only a real move counts: engines
  // may send a mouse move at the same spot when the page scrolls under a resting pointer.
  let pointerX = null;
  let pointerY = null;
  window.addEventListener(
    'mousemove',
    (e) => {
      const moved =
        pointerX === null ? e.movementX !== 0 || e.movementY !== 0 : e.screenX !== pointerX || e.screenY !== pointerY;
      pointerX = e.screenX;
      pointerY = e.screenY;
      if (moved && document.body.classList.contains('padnav')) document.body.classList.remove('padnav');
    },
    { passive: true }
  );

  requestAnimationFrame(frame);
})();
