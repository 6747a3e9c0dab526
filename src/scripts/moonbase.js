// Apollo FTW Moonbase: fills the window with the game's canvas, starts free runs without a
// click, reports each finished run for the leaderboard and turns the controller's A into
// Back to Base on the end screen. Acts only in the top document of the game's own site.
(function () {
  'use strict';
  try {
    if (window.top !== window || location.hostname !== '@HOST_MOONBASE@') return;

    var PLAYFAB_HOST = '@HOST_PLAYFAB@';
    var CLOUD_SCRIPT = new RegExp(PLAYFAB_HOST.replace(/[.]/g, '\\.') + '(?::[0-9]+)?/CloudScript/ExecuteFunction');
    var PLAY_FREE = [0.5, 0.439];
    var BACK_TO_BASE = [0.5, 0.653];
    var CSS =
      'header{display:none!important}\n' +
      'html,body{margin:0!important;overflow:hidden!important;background:#000!important}\n' +
      'body::before{content:"";position:fixed;inset:0;background:#000;z-index:2147483000}\n' +
      'canvas[id^="react-unity-webgl-canvas"]{position:fixed!important;inset:0!important;transform:none!important;' +
      'width:100vw!important;height:100vh!important;margin:0!important;z-index:2147483001!important}\n';

    var held = false;
    var over = false;
    var starting = false;
    var aWas = false;
    var startRound = 0;

    // Adopted: the script runs before the page has a root element, a document keeps adopted
    // sheets from its start, and a page that replaces the list gets this one back next check.
    var style = function (text) {
      var sheet = null;
      try {
        if ('adoptedStyleSheets' in document) {
          sheet = new CSSStyleSheet();
          sheet.replaceSync(text);
        }
      } catch (e) {
        sheet = null;
      }
      var add = function () {
        try {
          if (sheet) {
            var list = document.adoptedStyleSheets;
            for (var i = 0; i < list.length; i++) if (list[i] === sheet) return;
            var next = [];
            for (var j = 0; j < list.length; j++) next.push(list[j]);
            next.push(sheet);
            document.adoptedStyleSheets = next;
            return;
          }
          if (document.getElementById('vomlar-style')) return;
          var parent = document.head || document.documentElement;
          if (!parent) return;
          var el = document.createElement('style');
          el.id = 'vomlar-style';
          el.textContent = text;
          parent.appendChild(el);
        } catch (e) {}
      };
      add();
      document.addEventListener('DOMContentLoaded', add);
      setInterval(add, 1000);
    };

    var invoke = function (command, args) {
      try {
        var pending = window.__SHELL__.invoke(command, args);
        if (pending && typeof pending.then === 'function') pending.then(null, function () {});
      } catch (e) {}
    };

    // The terminal is drawn in a centred 16:9 area of the canvas, whatever the window's shape.
    var press = function (point) {
      var canvas = document.querySelector('canvas');
      if (!canvas) return;
      var box = canvas.getBoundingClientRect();
      var w = Math.min(box.width, (box.height * 16) / 9);
      var h = (w * 9) / 16;
      var x = box.left + (box.width - w) / 2 + w * point[0];
      var y = box.top + (box.height - h) / 2 + h * point[1];
      var fire = function (type, buttons) {
        var init = {
          bubbles: true,
          cancelable: true,
          view: window,
          clientX: x,
          clientY: y,
          screenX: x,
          screenY: y,
          button: 0,
          buttons: buttons,
          pointerId: 1,
          pointerType: 'mouse',
          isPrimary: true,
        };
        try {
          var Kind = type.indexOf('pointer') === 0 ? PointerEvent : MouseEvent;
          canvas.dispatchEvent(new Kind(type, init));
        } catch (e) {}
      };
      fire('pointermove', 0);
      fire('mousemove', 0);
      setTimeout(function () {
        fire('pointerdown', 1);
        fire('mousedown', 1);
      }, 80);
      setTimeout(function () {
        fire('pointerup', 0);
        fire('mouseup', 0);
        fire('click', 0);
      }, 180);
    };

    var playFree = function () {
      if (starting) return;
      starting = true;
      over = false;
      var round = ++startRound;
      var presses = 0;
      var next = function () {
        if (!starting || round !== startRound) return;
        press(PLAY_FREE);
        presses += 1;
        if (presses >= 5) {
          starting = false;
          return;
        }
        setTimeout(next, 1500);
      };
      next();
    };

    var number = function (v) {
      if (typeof v === 'number') return isFinite(v) ? v : 0;
      if (typeof v === 'string' && v.trim() !== '' && isFinite(Number(v))) return Number(v);
      return 0;
    };
    var onResult = function (name, body, data) {
      if (name === 'CheckUserAgainstRequirement') {
        var result = data ? data.FunctionResult : undefined;
        if (result === undefined || result === null) return;
        if (typeof result === 'object' && result.titleKey === 'rewardedLeaderboards') setTimeout(playFree, 700);
        else starting = false;
      } else if (name === 'CompleteGameStats') {
        starting = false;
        over = true;
        var game = body && body.FunctionParameter ? body.FunctionParameter.completedGame : undefined;
        if (game === undefined || game === null) return;
        invoke('report_score', {
          result: { score: number(game.score), kills: number(game.kills), time: number(game.time), amt: number(game.amtAmount) },
        });
      }
    };

    var bodyText = function (body) {
      if (body === undefined || body === null) return Promise.resolve('');
      if (typeof body === 'string') return Promise.resolve(body);
      if (typeof Blob === 'function' && body instanceof Blob) return body.text();
      return Promise.resolve(new TextDecoder('utf-8').decode(body));
    };
    var parse = function (text) {
      try {
        return JSON.parse(text);
      } catch (e) {
        return null;
      }
    };

    // The game's own fetch goes through untouched; cloud-script calls are read on the side.
    var pageFetch = window.fetch;
    if (typeof pageFetch === 'function') {
      window.fetch = function (input, init) {
        var sideBody = null;
        try {
          var url = typeof input === 'string' ? input : input && typeof input.url === 'string' ? input.url : String(input);
          if (CLOUD_SCRIPT.test(url)) {
            if (init && init.body !== undefined && init.body !== null) sideBody = bodyText(init.body);
            else if (typeof Request === 'function' && input instanceof Request) sideBody = input.clone().text();
            else sideBody = Promise.resolve('');
          }
        } catch (e) {
          sideBody = null;
        }
        var answer = pageFetch.apply(this, arguments);
        if (sideBody) {
          try {
            sideBody.then(null, function () {});
            answer
              .then(function (response) {
                var copy = response.clone();
                return Promise.all([sideBody, copy.json()]).then(function (both) {
                  var body = parse(both[0]);
                  var json = both[1];
                  var data = json && typeof json === 'object' ? json.data : undefined;
                  var name =
                    (data && typeof data.FunctionName === 'string' && data.FunctionName) ||
                    (body && typeof body.FunctionName === 'string' && body.FunctionName) ||
                    '';
                  onResult(name, body, data);
                });
              })
              .then(null, function () {});
          } catch (e) {}
        }
        return answer;
      };
    }

    window.addEventListener('message', function (e) {
      try {
        var d = e.data;
        if (d && typeof d === 'object' && d.type === 'vomlar:pad-hold') held = !!d.on;
      } catch (err) {}
    });

    // Read through the frame bridge's getGamepads, which shows the pad at rest while held.
    var aDown = function () {
      try {
        var list = navigator.getGamepads ? navigator.getGamepads() : null;
        if (!list) return false;
        for (var i = 0; i < list.length; i++) {
          var pad = list[i];
          var a = pad && pad.buttons && pad.buttons[0];
          if (a && a.pressed) return true;
        }
      } catch (e) {}
      return false;
    };
    setInterval(function () {
      var a = aDown();
      if (a && !aWas && over && !held) {
        over = false;
        press(BACK_TO_BASE);
      }
      aWas = a;
    }, 50);

    style(CSS);
  } catch (e) {}
})();
