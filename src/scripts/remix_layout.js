// Remix layout: blows the game's iframe up to the whole window and hides the rest of the site,
// leaving the site's dialogs (sign-in, prompts) above the game.
(function () {
  'use strict';
  try {
    if (window.top !== window) return;
    var SITE = '@HOST_REMIX@';
    var host = String(location.hostname);
    if (host !== SITE && !host.endsWith('.' + SITE)) return;

    var GAME = 'iframe[src*=".@HOST_REMIX_GAMES@"]';
    var DIALOG = '[role=dialog],[role=alertdialog]';
    var CSS =
      'html,body{overflow:hidden!important;background:#000!important}\n' +
      // An ancestor with any of these becomes the containing block of a fixed element, and the
      // frame would be fixed to it instead of the window.
      ':has(' + GAME + '){transform:none!important;filter:none!important;contain:none!important;' +
      'backdrop-filter:none!important;perspective:none!important;will-change:auto!important}\n' +
      GAME + '{position:fixed!important;inset:0!important;width:100vw!important;height:100vh!important;' +
      'max-width:none!important;max-height:none!important;margin:0!important;border:0!important;' +
      'border-radius:0!important;transform:none!important;z-index:2147483646!important}\n' +
      // A dialog's own wrappers stay out of the hide rule, so the dialog shows wherever the site
      // put it, and one the site itself hid stays hidden.
      'body :not(:has(' + GAME + ')):not(:has(' + DIALOG + ')):not(' + GAME + '):not(' + DIALOG + ')' +
      ':not([role=dialog] *):not([role=alertdialog] *){visibility:hidden!important}\n' +
      DIALOG + '{z-index:2147483647!important}\n';

    // Adopted, because the site rebuilds its page and drops what it did not put there itself;
    // an adopted sheet is not in the tree, and if the site replaces the list it is put back.
    var sheet = null;
    try {
      if ('adoptedStyleSheets' in document) {
        sheet = new CSSStyleSheet();
        sheet.replaceSync(CSS);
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
        if (document.getElementById('vomlar-remix')) return;
        var parent = document.head || document.documentElement;
        if (!parent) return;
        var style = document.createElement('style');
        style.id = 'vomlar-remix';
        style.textContent = CSS;
        parent.appendChild(style);
      } catch (e) {}
    };
    add();
    document.addEventListener('DOMContentLoaded', add);
    setInterval(add, 1000);
  } catch (e) {}
})();
