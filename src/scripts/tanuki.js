// Tanuki Sunset: fills the window with the game and reports the high score that the game's
// Unity build saves in its PlayerPrefs file, each time it improves. Acts only in the top
// document of the game's page on the game store's HTML host.
(function () {
  'use strict';
  try {
    if (window.top !== window || location.hostname !== '@HOST_ITCH@') return;
    if (String(location.pathname).indexOf('/html/1756009/') !== 0) return;

    var NAME = 'LocalHighScore';
    var FLOAT_TYPE = 0xfd;
    var INT_TYPE = 0xfe;
    var CSS =
      'html,body{margin:0!important;padding:0!important;width:100%!important;height:100%!important;' +
      'overflow:hidden!important;background:#000!important}\n' +
      '.webgl-content{position:fixed!important;inset:0!important;left:0!important;top:0!important;' +
      'transform:none!important;width:100vw!important;height:100vh!important}\n' +
      '#gameContainer{width:100vw!important;height:100vh!important}\n' +
      '#gameContainer canvas{width:100%!important;height:100%!important;display:block}\n' +
      '.footer{display:none!important}\n';

    var best = -1;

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

    var asBytes = function (contents) {
      if (contents instanceof ArrayBuffer) return new Uint8Array(contents);
      if (ArrayBuffer.isView(contents)) return new Uint8Array(contents.buffer, contents.byteOffset, contents.byteLength);
      if (contents && typeof contents.length === 'number') return contents;
      return null;
    };

    // The file is searched, not parsed: the first "length, name" match decides, and its type
    // byte says how to read the four bytes after it.
    var readHighScore = function (bytes) {
      var n = NAME.length;
      var end = bytes.length;
      for (var i = 0; i + n + 6 <= end; i++) {
        if (bytes[i] !== n) continue;
        var same = true;
        for (var j = 0; j < n && same; j++) same = bytes[i + 1 + j] === NAME.charCodeAt(j);
        if (!same) continue;
        var at = i + 1 + n;
        var value = new DataView(new Uint8Array([bytes[at + 1], bytes[at + 2], bytes[at + 3], bytes[at + 4]]).buffer);
        if (bytes[at] === FLOAT_TYPE) return value.getFloat32(0, true);
        if (bytes[at] === INT_TYPE) return value.getInt32(0, true);
        return null;
      }
      return null;
    };

    var found = function (value) {
      var score = Math.floor(value);
      if (!(score > best)) return;
      var first = best === -1;
      best = score;
      if (first && score === 0) return;
      invoke('report_score', { result: { score: score } });
    };

    var look = function () {
      var request;
      try {
        request = indexedDB.open('/idbfs');
      } catch (e) {
        return;
      }
      // Never create the game's database before Unity does: an open that would create or
      // upgrade it is aborted, which leaves no database behind.
      request.onupgradeneeded = function () {
        try {
          request.transaction.abort();
        } catch (e) {}
      };
      request.onerror = function (e) {
        try {
          e.preventDefault();
        } catch (err) {}
      };
      request.onsuccess = function () {
        var db = request.result;
        var close = function () {
          try {
            db.close();
          } catch (e) {}
        };
        db.onversionchange = close;
        var highest = null;
        try {
          var tx = db.transaction('FILE_DATA', 'readonly');
          tx.onerror = close;
          tx.onabort = close;
          var cursor = tx.objectStore('FILE_DATA').openCursor();
          cursor.onerror = close;
          cursor.onsuccess = function () {
            try {
              var at = cursor.result;
              if (!at) {
                close();
                if (highest !== null) found(highest);
                return;
              }
              var value = at.value;
              if (String(at.key).endsWith('/PlayerPrefs') && value && value.contents) {
                var bytes = asBytes(value.contents);
                var score = bytes ? readHighScore(bytes) : null;
                if (score !== null && isFinite(score) && (highest === null || score > highest)) highest = score;
              }
              at.continue();
            } catch (e) {
              close();
            }
          };
        } catch (e) {
          close();
        }
      };
    };

    style(CSS);
    setInterval(look, 3000);
  } catch (e) {}
})();
