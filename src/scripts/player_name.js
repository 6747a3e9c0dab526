// Player-name script: puts the player's launcher name where the game keeps its own, so the game
// starts with it. Only on the game's own host, in the top document.
(function () {
  'use strict';
  try {
    if (window.top !== window) return;
    var HOST = {HOST};
    var KEY = {KEY};
    if (typeof HOST !== 'string' || !HOST || location.hostname !== HOST) return;
    var player = window.__VOMLAR_PLAYER__;
    var name = player && player.name;
    if (typeof name !== 'string' || !name) return;
    localStorage.setItem(KEY, name);
  } catch (e) {}
})();
