// Remix room watcher: reports the code of the player's room while friends can join it, and an
// empty code otherwise. Runs in the game's frame on Remix's games host.
(function () {
  'use strict';
  try {
    var GAMES = '@HOST_REMIX_GAMES@';
    if (!String(location.hostname).endsWith('.' + GAMES)) return;

    var OPEN = {OPEN};
    var last = null;

    var currentCode = function () {
      var room = null;
      try {
        room = window.RemixSDK.realtime.room;
      } catch (e) {
        room = null;
      }
      try {
        if (!room || room.ended || typeof room.code !== 'string') return '';
        var code = room.code;
        var open = false;
        try {
          open = !!OPEN(room);
        } catch (e) {
          open = false;
        }
        return open ? code : '';
      } catch (e) {
        return '';
      }
    };
    var check = function () {
      var code = currentCode();
      if (code === last) return;
      last = code;
      try {
        window.top.postMessage({ type: 'vomlar:room', code: code }, '*');
      } catch (e) {}
    };
    setInterval(check, 1500);
  } catch (e) {}
})();
