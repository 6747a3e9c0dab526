// Super Smash Royale room script: reports the code of the player's private lobby while it has
// room for friends, and an empty code otherwise.
(function () {
  'use strict';
  try {
    if (window.top !== window || location.hostname !== '@HOST_SMASH@') return;

    var CODE_FORM = /^[A-Za-z0-9_-]{4,96}$/;
    var COUNT_FORM = /^\s*(\d+)\s*\/\s*(\d+)\s*$/;
    var last = null;

    var shown = function (el) {
      return !el.hidden && el.getClientRects().length > 0;
    };
    var currentCode = function () {
      var lobby = document.getElementById('private-lobby');
      if (!lobby || !shown(lobby) || lobby.getAttribute('data-state') !== 'lobby') return '';
      var code = '';
      try {
        var input = lobby.querySelector('.pl-invite input') || document.querySelector('.pl-invite input');
        code = new URL(String(input.value)).searchParams.get('join') || '';
      } catch (e) {
        code = '';
      }
      var countEl = lobby.querySelector('.pl-count') || document.querySelector('.pl-count');
      var count = countEl ? COUNT_FORM.exec(countEl.textContent || '') : null;
      if (count && Number(count[1]) >= Number(count[2])) return '';
      return CODE_FORM.test(code) ? code : '';
    };
    var check = function () {
      var code = '';
      try {
        code = currentCode();
      } catch (e) {
        code = '';
      }
      if (code === last) return;
      last = code;
      try {
        window.postMessage({ type: 'vomlar:room', code: code }, '*');
      } catch (e) {}
    };
    setInterval(check, 1500);
  } catch (e) {}
})();
