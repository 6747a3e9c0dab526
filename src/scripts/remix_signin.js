// Remix sign-in watcher: tells the launcher whether the player is signed in to Remix. In the
// connect window it also opens Remix's sign-in once and reports when a guest has signed in.
(function () {
  'use strict';
  try {
    if (window.top !== window) return;
    var SITE = '@HOST_REMIX@';
    var host = String(location.hostname);
    if (host !== SITE && !host.endsWith('.' + SITE)) return;

    var CONNECT = {CONNECT};
    var GUEST_KEY = 'vomlar.remixGuest';
    var last = null;
    var seen = null;
    var count = 0;
    var asked = false;

    var label = function (button) {
      return button.getAttribute('aria-label') || button.getAttribute('title') || button.textContent || '';
    };
    var signInButton = function () {
      var buttons = document.getElementsByTagName('button');
      for (var i = 0; i < buttons.length; i++) if (/save progress/i.test(label(buttons[i]))) return buttons[i];
      return null;
    };
    // Without session storage the flag is never read back as set, so "done" stays false.
    var markGuest = function () {
      try {
        sessionStorage.setItem(GUEST_KEY, '1');
      } catch (e) {}
      return true;
    };
    var wasGuest = function () {
      try {
        return sessionStorage.getItem(GUEST_KEY) === '1';
      } catch (e) {
        return false;
      }
    };
    var report = function (connected, done) {
      try {
        var pending = window.__SHELL__.invoke('set_remix', { connected: connected, done: done });
        if (pending && typeof pending.then === 'function') pending.then(null, function () {});
      } catch (e) {}
    };

    var check = function () {
      try {
        // Until the site has rendered its frame, a missing button means nothing.
        if (!document.querySelector('a[href="/download"]')) return;
        var button = signInButton();
        var on = !button;
        if (on === seen) count += 1;
        else {
          count = 1;
          seen = on;
        }
        if (CONNECT && !on) markGuest();
        if (CONNECT && button && !asked) {
          asked = true;
          try {
            button.click();
          } catch (e) {}
        }
        // A state counts once two checks in a row agree, and only when it changed.
        if (count < 2 || on === last) return;
        last = on;
        report(on, !!(CONNECT && on && wasGuest()));
      } catch (e) {}
    };
    setInterval(check, 1500);
  } catch (e) {}
})();
