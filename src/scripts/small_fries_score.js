// SMALL_FRIES_SCORE: reports a show's final score and place for the leaderboard, once per show,
// and only after two reads a second apart agree, so a score still counting up is never taken.
(function () {
  'use strict';
  try {
    var GAMES = '@HOST_REMIX_GAMES@';
    if (!String(location.hostname).endsWith('.' + GAMES)) return;

    var sent = false;
    var last = null;

    var number = function (el) {
      var digits = String(el.textContent || '').replace(/[^0-9]/g, '');
      return digits ? parseInt(digits, 10) : null;
    };
    var endKicker = function () {
      var kickers = document.querySelectorAll('[data-kicker]');
      for (var i = 0; i < kickers.length; i++) {
        var k = kickers[i];
        if (/wrap/i.test(k.textContent || '') && k.getClientRects().length > 0) return k;
      }
      return null;
    };
    var check = function () {
      try {
        var kicker = endKicker();
        if (!kicker) {
          sent = false;
          last = null;
          return;
        }
        if (sent) return;
        var box = null;
        for (var el = kicker.parentElement; el; el = el.parentElement) {
          if (el.querySelector('[data-score]')) {
            box = el;
            break;
          }
        }
        if (!box) return;
        var score = number(box.querySelector('[data-score]'));
        if (score === null || score !== last) {
          last = score;
          return;
        }
        sent = true;
        var placeEl = box.querySelector('[data-place]');
        var place = (placeEl && number(placeEl)) || 0;
        try {
          window.top.postMessage({ type: 'vomlar:score', result: { score: score, place: place } }, '*');
        } catch (e) {}
      } catch (e) {}
    };
    setInterval(check, 1000);
  } catch (e) {}
})();
