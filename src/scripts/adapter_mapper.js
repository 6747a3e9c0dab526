// Adapter mapper: drives a keyboard-and-mouse game from the controller through a per-game
// adapter record (held keys, mouse buttons, right-stick aiming and a step of its own). It runs
// in every document whose address the record matches, and stays silent until the controller is
// really used, so a player on keyboard and mouse with an idle pad gets no synthetic input.
(function () {
  'use strict';
  try {
    var ADAPTER = {ADAPTER};
    if (!ADAPTER || !ADAPTER.match || typeof ADAPTER.match.test !== 'function') return;
    if (!ADAPTER.match.test(String(location.href))) return;

    var DEAD_ZONE = 0.18;
    var KEY_TILT = 0.35;
    var WAKE_TILT = 0.3;
    var HELD_VALUE = 0.4;
    var MAX_DT = 0.05;

    var active = false;
    var keysHeld = Object.create(null);
    var mouseHeld = Object.create(null);
    var restX = 0;
    var restY = 0;
    var lastTime = performance.now();
    var prev = [];
    var now = [];
    var down = [];

    var canvases = document.getElementsByTagName('canvas');
    var firstCanvas = function () {
      return canvases[0] || null;
    };

    // Reading the top document's focus is only possible on its own origin; decided once.
    var focusDoc = document;
    try {
      if (window.top !== window && window.top.document) focusDoc = window.top.document;
    } catch (e) {
      focusDoc = document;
    }
    var inFront = function () {
      try {
        return focusDoc.hasFocus();
      } catch (e) {
        return false;
      }
    };

    var keyName = function (code) {
      if (code === 'Space') return ' ';
      if (code === 'ShiftLeft') return 'Shift';
      if (code === 'ControlLeft') return 'Control';
      if (code.indexOf('Key') === 0) return code.slice(3).toLowerCase();
      if (code.indexOf('Digit') === 0) return code.slice(5);
      return code;
    };
    var setKey = function (code, on) {
      if (!!keysHeld[code] === on) return;
      if (on) keysHeld[code] = true;
      else delete keysHeld[code];
      try {
        document.dispatchEvent(
          new KeyboardEvent(on ? 'keydown' : 'keyup', { code: code, key: keyName(code), bubbles: true, cancelable: true })
        );
      } catch (e) {}
    };
    var setButton = function (b, on) {
      if (!!mouseHeld[b] === on) return;
      if (on) mouseHeld[b] = true;
      else delete mouseHeld[b];
      var canvas = firstCanvas();
      if (!canvas) return;
      try {
        var box = canvas.getBoundingClientRect();
        canvas.dispatchEvent(
          new MouseEvent(on ? 'mousedown' : 'mouseup', {
            button: b,
            buttons: on ? (b === 2 ? 2 : 1) : 0,
            clientX: box.left + box.width / 2,
            clientY: box.top + box.height / 2,
            bubbles: true,
            cancelable: true,
          })
        );
      } catch (e) {}
    };
    var look = function (dx, dy) {
      restX += isFinite(dx) ? +dx : 0;
      restY += isFinite(dy) ? +dy : 0;
      var mx = Math.trunc(restX);
      var my = Math.trunc(restY);
      if (!mx && !my) return;
      restX -= mx;
      restY -= my;
      try {
        (firstCanvas() || window).dispatchEvent(
          new MouseEvent('mousemove', { movementX: mx, movementY: my, bubbles: true })
        );
      } catch (e) {}
    };
    var axis = function (pad, i) {
      var v = pad && pad.axes ? Number(pad.axes[i]) : 0;
      if (!isFinite(v)) return 0;
      var size = Math.abs(v);
      if (size <= DEAD_ZONE) return 0;
      var scaled = Math.min(1, (size - DEAD_ZONE) / (1 - DEAD_ZONE));
      return v < 0 ? -scaled : scaled;
    };
    var api = {
      key: function (code, on) {
        setKey(String(code), !!on);
      },
      button: function (b, on) {
        setButton(Number(b), !!on);
      },
      look: look,
      axis: axis,
    };

    if (ADAPTER.lock) {
      try {
        var lockDesc = Object.getOwnPropertyDescriptor(Document.prototype, 'pointerLockElement');
        if (lockDesc && typeof lockDesc.get === 'function') {
          var realLock = lockDesc.get;
          Object.defineProperty(Document.prototype, 'pointerLockElement', {
            configurable: true,
            enumerable: lockDesc.enumerable,
            get: function () {
              var el = null;
              try {
                el = realLock.call(this);
              } catch (e) {
                el = null;
              }
              if (el) return el;
              return active ? firstCanvas() : null;
            },
          });
        }
      } catch (e) {}
    }

    // The tables are flattened once; a frame then allocates nothing.
    var keyIndex = [];
    var keyCode = [];
    var axisIndex = [];
    var axisNeg = [];
    var axisPos = [];
    var mouseIndex = [];
    var mouseButton = [];
    var tableCodes = [];
    var wanted = Object.create(null);
    var addCode = function (code) {
      if (typeof code === 'string' && code && tableCodes.indexOf(code) < 0) tableCodes.push(code);
    };
    var keys = ADAPTER.keys && typeof ADAPTER.keys === 'object' ? ADAPTER.keys : {};
    Object.keys(keys).forEach(function (k) {
      if (!(Number(k) >= 0) || typeof keys[k] !== 'string' || !keys[k]) return;
      keyIndex.push(Number(k));
      keyCode.push(keys[k]);
      addCode(keys[k]);
    });
    (Array.isArray(ADAPTER.axes) ? ADAPTER.axes : []).forEach(function (a) {
      if (!a || !(Number(a.axis) >= 0)) return;
      axisIndex.push(Number(a.axis));
      axisNeg.push(typeof a.neg === 'string' ? a.neg : '');
      axisPos.push(typeof a.pos === 'string' ? a.pos : '');
      addCode(a.neg);
      addCode(a.pos);
    });
    var mouse = ADAPTER.mouse && typeof ADAPTER.mouse === 'object' ? ADAPTER.mouse : {};
    Object.keys(mouse).forEach(function (k) {
      if (!(Number(k) >= 0) || !(Number(mouse[k]) >= 0)) return;
      mouseIndex.push(Number(k));
      mouseButton.push(Number(mouse[k]));
    });

    var nav = navigator;
    var firstPad = function () {
      var list = null;
      try {
        list = typeof nav.getGamepads === 'function' ? nav.getGamepads() : null;
      } catch (e) {
        return null;
      }
      if (!list) return null;
      for (var i = 0; i < list.length; i++) {
        var pad = list[i];
        if (pad && pad.connected) return pad;
      }
      return null;
    };
    var isReady = function () {
      try {
        return !!ADAPTER.ready();
      } catch (e) {
        // A game that cannot answer is not ready; this also lets go of anything held.
        return false;
      }
    };
    var wakes = function (pad) {
      var buttons = pad.buttons || [];
      var axes = pad.axes || [];
      var i;
      for (i = 0; i < buttons.length; i++) if (buttons[i] && buttons[i].pressed) return true;
      for (i = 0; i < axes.length; i++) if (Math.abs(axes[i]) > WAKE_TILT) return true;
      return false;
    };
    // The pad read on the last frame that was worked through. A pad whose object and timestamp
    // are unchanged has nothing new to map, so such a frame only runs the record's own step.
    var seenPad = null;
    var seenStamp = 0;
    var anyDown = false;
    var forget = function () {
      prev.length = 0;
      seenPad = null;
    };
    var letGo = function () {
      var code;
      for (code in keysHeld) setKey(code, false);
      for (code in mouseHeld) setButton(Number(code), false);
      if (typeof ADAPTER.release === 'function') {
        try {
          ADAPTER.release(api);
        } catch (e) {}
      }
      active = false;
    };

    // Animation frames stop while the window is minimised or covered, so whatever is held when
    // the page loses focus or is hidden is let go at once; the pad must wake it again.
    var letGoNow = function () {
      try {
        if (active) letGo();
        forget();
      } catch (e) {}
    };
    window.addEventListener('blur', letGoNow);
    window.addEventListener('pagehide', letGoNow);
    document.addEventListener('visibilitychange', function () {
      if (document.visibilityState === 'hidden') letGoNow();
    });

    var frame = function (stamp) {
      try {
        requestAnimationFrame(frame);
      } catch (e) {}
      try {
        var t = typeof stamp === 'number' ? stamp : performance.now();
        var dt = (t - lastTime) / 1000;
        if (!(dt > 0)) dt = 0;
        else if (dt > MAX_DT) dt = MAX_DT;
        lastTime = t;

        var pad = firstPad();
        if (!pad || !inFront() || !isReady()) {
          if (active) letGo();
          forget();
          return;
        }
        var i;
        var stamp = pad.timestamp;
        if (active && pad === seenPad && typeof stamp === 'number' && stamp === seenStamp) {
          if (anyDown) {
            for (i = 0; i < down.length; i++) down[i] = false;
            anyDown = false;
          }
          if (typeof ADAPTER.step === 'function') {
            try {
              ADAPTER.step(pad, dt, api, now, down);
            } catch (e) {}
          }
          return;
        }
        if (!active) {
          if (!wakes(pad)) return;
          active = true;
        }

        var buttons = pad.buttons || [];
        var axes = pad.axes || [];
        var n = buttons.length;
        now.length = n;
        down.length = n;
        anyDown = false;
        for (i = 0; i < n; i++) {
          var b = buttons[i];
          now[i] = !!(b && (b.pressed || b.value > HELD_VALUE));
          down[i] = now[i] && !prev[i];
          if (down[i]) anyDown = true;
        }

        for (i = 0; i < tableCodes.length; i++) wanted[tableCodes[i]] = false;
        for (i = 0; i < keyIndex.length; i++) if (now[keyIndex[i]]) wanted[keyCode[i]] = true;
        for (i = 0; i < axisIndex.length; i++) {
          var v = axes[axisIndex[i]];
          if (v < -KEY_TILT) {
            if (axisNeg[i]) wanted[axisNeg[i]] = true;
          } else if (v > KEY_TILT) {
            if (axisPos[i]) wanted[axisPos[i]] = true;
          }
        }
        // Held keys first, so a key shared by two controls is let go only when both are.
        for (i = 0; i < tableCodes.length; i++) if (keysHeld[tableCodes[i]] && !wanted[tableCodes[i]]) setKey(tableCodes[i], false);
        for (i = 0; i < tableCodes.length; i++) if (wanted[tableCodes[i]]) setKey(tableCodes[i], true);
        for (i = 0; i < mouseIndex.length; i++) setButton(mouseButton[i], !!now[mouseIndex[i]]);

        if (typeof ADAPTER.step === 'function') {
          try {
            ADAPTER.step(pad, dt, api, now, down);
          } catch (e) {}
        }

        prev.length = n;
        for (i = 0; i < n; i++) prev[i] = now[i];
        seenPad = pad;
        seenStamp = stamp;
      } catch (e) {}
    };
    requestAnimationFrame(frame);
  } catch (e) {}
})();
