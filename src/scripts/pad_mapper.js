// Button-map mapper: turns controller buttons and stick directions into held keys for games
// without controller support. The top document reads the pad; nested frames follow through
// "vomlar:key" messages, so every document of the window sees the same keys.
(function () {
  'use strict';
  try {
    var MAP = {PAD};

    var isTop = true;
    try {
      isTop = window.top === window;
    } catch (e) {
      isTop = false;
    }

    var NAMES = { Space: ' ', KeyW: 'w', KeyA: 'a', KeyS: 's', KeyD: 'd', KeyR: 'r', KeyH: 'h', KeyM: 'm' };
    var keyName = function (code) {
      return Object.prototype.hasOwnProperty.call(NAMES, code) ? NAMES[code] : code;
    };
    var keyTarget = function () {
      return document.activeElement || document.body || document.documentElement;
    };
    var dispatchKey = function (code, on) {
      var target = keyTarget();
      if (!target) return;
      try {
        target.dispatchEvent(
          new KeyboardEvent(on ? 'keydown' : 'keyup', { code: code, key: keyName(code), bubbles: true, cancelable: true })
        );
      } catch (e) {}
    };
    var sendDown = function (msg) {
      var frames = window.frames;
      var n = 0;
      try {
        n = frames.length;
      } catch (e) {
        return;
      }
      for (var i = 0; i < n; i++) {
        try {
          frames[i].postMessage(msg, '*');
        } catch (e) {}
      }
    };

    window.addEventListener('message', function (e) {
      try {
        if (isTop || e.source !== window.parent) return;
        var d = e.data;
        if (!d || typeof d !== 'object' || d.type !== 'vomlar:key' || typeof d.code !== 'string') return;
        dispatchKey(d.code, !!d.on);
        sendDown(d);
      } catch (err) {}
    });

    if (!isTop) return;

    // The map is flattened once so a frame costs a few array reads and no allocation.
    var buttonIndex = [];
    var buttonCode = [];
    var axisIndex = [];
    var axisNeg = [];
    var axisPos = [];
    var codes = [];
    var addCode = function (code) {
      if (typeof code === 'string' && code && codes.indexOf(code) < 0) codes.push(code);
    };
    var buttons = MAP && MAP.buttons && typeof MAP.buttons === 'object' ? MAP.buttons : {};
    Object.keys(buttons).forEach(function (k) {
      var index = Number(k);
      var code = buttons[k];
      if (!(index >= 0) || typeof code !== 'string' || !code) return;
      buttonIndex.push(index);
      buttonCode.push(code);
      addCode(code);
    });
    var axes = MAP && Array.isArray(MAP.axes) ? MAP.axes : [];
    axes.forEach(function (a) {
      if (!a || !(Number(a.axis) >= 0)) return;
      axisIndex.push(Number(a.axis));
      axisNeg.push(typeof a.neg === 'string' ? a.neg : '');
      axisPos.push(typeof a.pos === 'string' ? a.pos : '');
      addCode(a.neg);
      addCode(a.pos);
    });

    var held = Object.create(null);
    var wanted = Object.create(null);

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
    var hasFocus = function () {
      try {
        return document.hasFocus();
      } catch (e) {
        return false;
      }
    };
    var setHeld = function (code, on) {
      if (!!held[code] === on) return;
      held[code] = on;
      dispatchKey(code, on);
      sendDown({ type: 'vomlar:key', code: code, on: on });
    };

    // Animation frames stop while the window is minimised or covered, so a key held when the
    // page loses focus or is hidden would stay down until it comes back.
    // The pad as of the last frame worked through: the same pad object with the same timestamp,
    // still in front, has nothing new to map.
    var seenPad = null;
    var seenStamp = 0;
    var letGo = function () {
      seenPad = null;
      try {
        for (var i = 0; i < codes.length; i++) if (held[codes[i]]) setHeld(codes[i], false);
      } catch (e) {}
    };
    window.addEventListener('blur', letGo);
    window.addEventListener('pagehide', letGo);
    document.addEventListener('visibilitychange', function () {
      if (document.visibilityState === 'hidden') letGo();
    });

    var frame = function () {
      try {
        requestAnimationFrame(frame);
      } catch (e) {}
      try {
        var i;
        var pad = firstPad();
        var inFront = !!pad && hasFocus();
        var stamp = pad ? pad.timestamp : 0;
        if (inFront && pad === seenPad && typeof stamp === 'number' && stamp === seenStamp) return;
        seenPad = null;
        for (i = 0; i < codes.length; i++) wanted[codes[i]] = false;
        if (inFront) {
          var padButtons = pad.buttons || [];
          var padAxes = pad.axes || [];
          for (i = 0; i < buttonIndex.length; i++) {
            var b = padButtons[buttonIndex[i]];
            if (b && (b.pressed || b.value > 0.3)) wanted[buttonCode[i]] = true;
          }
          for (i = 0; i < axisIndex.length; i++) {
            var v = padAxes[axisIndex[i]];
            if (v < -0.35) {
              if (axisNeg[i]) wanted[axisNeg[i]] = true;
            } else if (v > 0.35) {
              if (axisPos[i]) wanted[axisPos[i]] = true;
            }
          }
        }
        // Let go before holding, so a key moving from one control to another never doubles up.
        for (i = 0; i < codes.length; i++) if (held[codes[i]] && !wanted[codes[i]]) setHeld(codes[i], false);
        for (i = 0; i < codes.length; i++) if (wanted[codes[i]] && !held[codes[i]]) setHeld(codes[i], true);
        if (inFront) {
          seenPad = pad;
          seenStamp = stamp;
        }
      } catch (e) {}
    };
    requestAnimationFrame(frame);
  } catch (e) {}
})();
