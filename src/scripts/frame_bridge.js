// Frame bridge: first script of every document in a game window, top and nested frames alike.
// It hands the game the launcher's values, keeps fullscreen about the window instead of an
// element, carries keys and join codes down the frame tree and hides the controller while the
// overlay owns it. Runs inside other people's pages: nothing here may throw into the page.
(function () {
  'use strict';
  try {
    var VERSION = '{VERSION}';
    var SESSION = {SESSION};
    var JOIN = {JOIN};
    var JOIN_UNTIL = {JOIN_UNTIL};
    var PLAYER = {PLAYER};
    var LANGUAGE = {LANGUAGE};
    var SANDBOX_HOST = '@HOST_SANDBOX@';

    var isTop = true;
    try {
      isTop = window.top === window;
    } catch (e) {
      isTop = false;
    }
    var host = '';
    try {
      host = String(location.hostname);
    } catch (e) {}
    var onSandbox = host !== '' && (host === SANDBOX_HOST || host.endsWith('.' + SANDBOX_HOST));

    window.__VOMLAR__ = VERSION;
    if (SESSION !== null && onSandbox) window.__VOMLAR_SESSION__ = SESSION;
    // Decided once, at document start: a frame that loads after the deadline gets no code.
    if (JOIN !== null && onSandbox && Date.now() < JOIN_UNTIL) window.__VOMLAR_JOIN__ = JOIN;
    if (PLAYER !== null) window.__VOMLAR_PLAYER__ = PLAYER;
    // The launcher's language as a tag ("en", "pt-BR", "ar"), for games that speak several.
    window.__VOMLAR_LANGUAGE__ = LANGUAGE;

    var fsOn = true;
    var fsEl = null;
    var padHold = false;
    var padWait = false;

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
    var postTop = function (msg) {
      try {
        window.top.postMessage(msg, '*');
      } catch (e) {}
    };
    var fromParent = function (e) {
      return !isTop && e.source === window.parent;
    };
    var fromAbove = function (e) {
      return isTop ? e.source === window : e.source === window.parent;
    };

    var keyTarget = function () {
      return document.activeElement || document.body || document.documentElement;
    };
    var press = function (code) {
      var target = keyTarget();
      if (!target) return;
      var types = ['keydown', 'keyup'];
      for (var i = 0; i < types.length; i++) {
        try {
          target.dispatchEvent(new KeyboardEvent(types[i], { code: code, key: code, bubbles: true, cancelable: true }));
        } catch (e) {}
      }
    };

    window.__vomlarJoin = function (code) {
      try {
        sendDown({ type: 'vomlar:join', code: String(code) });
      } catch (e) {}
    };
    window.__vomlarPress = function (code) {
      try {
        sendDown({ type: 'vomlar:press', code: String(code) });
      } catch (e) {}
    };

    var fireChange = function () {
      var types = ['fullscreenchange', 'webkitfullscreenchange'];
      for (var i = 0; i < types.length; i++) {
        try {
          document.dispatchEvent(new Event(types[i], { bubbles: true }));
        } catch (e) {}
      }
    };

    window.addEventListener('message', function (e) {
      try {
        var d = e.data;
        if (!d || typeof d !== 'object' || typeof d.type !== 'string') return;
        switch (d.type) {
          case 'vomlar:press':
            if (!fromParent(e) || typeof d.code !== 'string') return;
            press(d.code);
            sendDown(d);
            return;
          case 'vomlar:join':
            if (!fromParent(e) || typeof d.code !== 'string') return;
            sendDown(d);
            return;
          case 'vomlar:fs-state':
            if (!fromAbove(e)) return;
            fsOn = !!d.on;
            if (!fsOn) fsEl = null;
            fireChange();
            sendDown(d);
            return;
          case 'vomlar:session':
            // The launcher's session ended or changed: a token handed to this document is taken
            // back. Only ever cleared this way, so a page posting it can take nothing of its own.
            if (!fromAbove(e) || d.session !== null) return;
            try {
              delete window.__VOMLAR_SESSION__;
            } catch (err) {}
            sendDown(d);
            return;
          case 'vomlar:pad-hold':
            if (!fromAbove(e)) return;
            padHold = !!d.on;
            if (!padHold) padWait = true;
            sendDown(d);
            return;
        }
      } catch (err) {}
    });

    // Fullscreen always means the game window: the page asks, the top document's GAME_SCRIPT
    // changes the window, and the answer comes back down as "vomlar:fs-state".
    var defineGetter = function (proto, name, get) {
      try {
        Object.defineProperty(proto, name, { configurable: true, enumerable: true, get: get });
      } catch (e) {}
    };
    var assign = function (proto, name, fn) {
      try {
        proto[name] = fn;
      } catch (e) {}
    };
    var DocProto = window.Document && Document.prototype;
    var ElProto = window.Element && Element.prototype;
    var currentElement = function () {
      return fsOn ? fsEl || document.documentElement : null;
    };
    var isFull = function () {
      return fsOn;
    };
    var requestFs = function () {
      fsEl = this;
      postTop({ type: 'vomlar:fs', on: true });
      return Promise.resolve();
    };
    var exitFs = function () {
      postTop({ type: 'vomlar:fs', on: false });
      return Promise.resolve();
    };
    if (DocProto) {
      defineGetter(DocProto, 'fullscreenElement', currentElement);
      defineGetter(DocProto, 'webkitFullscreenElement', currentElement);
      defineGetter(DocProto, 'fullscreen', isFull);
      defineGetter(DocProto, 'webkitIsFullScreen', isFull);
      defineGetter(DocProto, 'fullscreenEnabled', function () {
        return true;
      });
      assign(DocProto, 'exitFullscreen', exitFs);
      assign(DocProto, 'webkitExitFullscreen', exitFs);
    }
    if (ElProto) {
      assign(ElProto, 'requestFullscreen', requestFs);
      assign(ElProto, 'webkitRequestFullscreen', requestFs);
    }

    // While the overlay holds the controller the game sees it connected but at rest, and keeps
    // seeing it at rest after the overlay closes until every control has been let go, so the
    // press that closed the overlay never reaches the game.
    var NavProto = window.Navigator && Navigator.prototype;
    if (NavProto && typeof NavProto.getGamepads === 'function') {
      var realGetGamepads = NavProto.getGamepads;
      var inUse = function (pad) {
        if (!pad) return false;
        var buttons = pad.buttons;
        var axes = pad.axes;
        var i;
        if (buttons) {
          for (i = 0; i < buttons.length; i++) {
            var b = buttons[i];
            if (b && (b.pressed || b.value > 0.3)) return true;
          }
        }
        if (axes) {
          for (i = 0; i < axes.length; i++) {
            if (Math.abs(axes[i]) > 0.3) return true;
          }
        }
        return false;
      };
      var atRest = function (pad) {
        if (!pad) return pad;
        var buttons = [];
        var axes = [];
        var i;
        var n = pad.buttons ? pad.buttons.length : 0;
        for (i = 0; i < n; i++) buttons.push({ pressed: false, touched: false, value: 0 });
        n = pad.axes ? pad.axes.length : 0;
        for (i = 0; i < n; i++) axes.push(0);
        return {
          id: pad.id,
          index: pad.index,
          connected: pad.connected,
          mapping: pad.mapping,
          timestamp: pad.timestamp,
          vibrationActuator: pad.vibrationActuator,
          axes: axes,
          buttons: buttons,
        };
      };
      var getGamepads = function getGamepads() {
        var list = realGetGamepads.apply(this, arguments);
        if (!padHold && !padWait) return list;
        if (!list) return list;
        if (padWait && !padHold) {
          var busy = false;
          for (var i = 0; i < list.length && !busy; i++) busy = inUse(list[i]);
          if (!busy) {
            padWait = false;
            return list;
          }
        }
        var copies = [];
        for (var j = 0; j < list.length; j++) copies.push(atRest(list[j]));
        return copies;
      };
      assign(NavProto, 'getGamepads', getGamepads);
    }

    if (isTop) return;

    // In a frame, F11 and Shift+Tab belong to the window, not to the game in this frame. Only
    // the player's own keys count: synthetic ones come from the controller mappers. The code is
    // checked too: WebKitGTK reports Shift+Tab with the key "Unidentified".
    window.addEventListener(
      'keydown',
      function (e) {
        if (!e.isTrusted) return;
        var type = null;
        if (e.key === 'F11' || e.code === 'F11') type = 'vomlar:f11';
        else if (e.shiftKey && (e.key === 'Tab' || e.code === 'Tab')) type = 'vomlar:overlay';
        if (!type) return;
        try {
          e.preventDefault();
          e.stopImmediatePropagation();
        } catch (err) {}
        postTop({ type: type });
      },
      true
    );
  } catch (e) {}
})();
