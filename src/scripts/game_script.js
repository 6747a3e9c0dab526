// GAME_SCRIPT: the top document's end of the frame bridge. It turns fullscreen, overlay, room
// and score requests from the window's frames into native commands; results, rooms and the
// overlay only from the game's own sites, never from an ad or embed beside the game.
(function () {
  'use strict';
  try {
    if (window.top !== window) return;
  } catch (e) {
    return;
  }
  try {
    // The game's own origins; "https://*.host" stands for every subdomain of host.
    var OWN = {GAME_ORIGINS};
    var SUBDOMAIN = /^[a-z0-9-]+(\.[a-z0-9-]+)*$/;
    var own = function (origin) {
      if (typeof origin !== 'string' || !OWN || typeof OWN.length !== 'number') return false;
      for (var i = 0; i < OWN.length; i++) {
        var o = OWN[i];
        if (typeof o !== 'string') continue;
        if (origin === o) return true;
        if (o.indexOf('https://*.') !== 0 || origin.indexOf('https://') !== 0) continue;
        var rest = o.slice('https://*'.length);
        var end = origin.length - rest.length;
        if (end > 'https://'.length && origin.slice(end) === rest && SUBDOMAIN.test(origin.slice('https://'.length, end))) return true;
      }
      return false;
    };

    // Matches the window, which opens fullscreen; the real state is never read back.
    var full = true;

    var invoke = function (command, args) {
      try {
        var pending = window.__SHELL__.invoke(command, args);
        if (pending && typeof pending.then === 'function') pending.then(null, function () {});
      } catch (e) {}
    };

    var set = function (on) {
      full = !!on;
      invoke('set_fullscreen', { on: full });
      // Posted even when nothing changed, so a page that asks for the state it is in still
      // gets its fullscreenchange.
      try {
        window.postMessage({ type: 'vomlar:fs-state', on: full }, '*');
      } catch (e) {}
    };
    var overlay = function () {
      invoke('toggle_overlay', {});
    };
    var room = function (code) {
      var text = '';
      try {
        text = code === undefined || code === null ? '' : String(code);
      } catch (e) {
        text = '';
      }
      invoke('set_room', { code: text });
    };

    window.__vomlarRoom = room;

    // Only the player's own keys: synthetic ones come from the controller mappers, and Last
    // Run's menus need a Shift+Tab that reaches the game instead of opening the overlay. The
    // code is checked too: WebKitGTK reports Shift+Tab with the key "Unidentified".
    window.addEventListener(
      'keydown',
      function (e) {
        try {
          if (!e.isTrusted) return;
          if (e.shiftKey && (e.key === 'Tab' || e.code === 'Tab')) {
            e.preventDefault();
            e.stopImmediatePropagation();
            overlay();
          } else if (e.key === 'F11' || e.code === 'F11') {
            // The page still sees F11, only the browser's own handling is cancelled.
            e.preventDefault();
            set(!full);
          }
        } catch (err) {}
      },
      true
    );

    // Any frame may ask for fullscreen; what speaks for the player (a result, the room friends
    // join, the overlay over the game) only a document on one of the game's own origins.
    window.addEventListener('message', function (e) {
      try {
        var d = e.data;
        if (!d || typeof d !== 'object') return;
        switch (d.type) {
          case 'vomlar:f11':
            set(!full);
            return;
          case 'vomlar:fs':
            set(!!d.on);
            return;
          case 'vomlar:overlay':
            if (own(e.origin)) overlay();
            return;
          case 'vomlar:room':
            if (own(e.origin)) room(typeof d.code === 'string' ? d.code : '');
            return;
          case 'vomlar:score':
            if (own(e.origin) && d.result && typeof d.result === 'object') invoke('report_score', { result: d.result });
            return;
        }
      } catch (err) {}
    });
  } catch (e) {}
})();
