{
  // The game's page on its maker's site; the host is filled in at build time.
  match: new RegExp('^https://' + '@HOST_STUDIO@'.replace(/[.]/g, '\\.') + '(?::[0-9]+)?/lastrun/'),
  ready: function () {
    var game = window.LASTRUN;
    return !!(game && game.ready === true);
  },
  keys: { 2: 'KeyR', 3: 'KeyQ', 5: 'KeyC', 11: 'KeyC' },
  axes: [
    { axis: 0, neg: 'KeyA', pos: 'KeyD' },
    { axis: 1, neg: 'KeyW', pos: 'KeyS' }
  ],
  state: { mode: 'menu', modal: null, at: 0 },
  step: function (pad, dt, api, b, down) {
    var state = this.state;
    var now = Date.now();
    // The game's own state says whether the pad drives menus or play; asked at most 5 times a second.
    if (now - state.at > 200) {
      try {
        var seen = window.LASTRUN.state();
        var mode = seen.mode;
        var modal = seen.modal;
        state.mode = mode;
        state.modal = modal;
      } catch (e) {}
      state.at = now;
    }
    var tap = function (code, shift) {
      var init = { code: code, key: code === 'Space' ? ' ' : code, shiftKey: !!shift, bubbles: true, cancelable: true };
      try {
        document.dispatchEvent(new KeyboardEvent('keydown', init));
      } catch (e) {}
      try {
        document.dispatchEvent(new KeyboardEvent('keyup', init));
      } catch (e) {}
    };
    if (down[9]) tap('Escape');
    if (state.mode !== 'playing' || state.modal) {
      api.button(0, false);
      api.button(2, false);
      if (down[0]) tap('Enter');
      if (down[1]) tap('Escape');
      if (down[13] || down[15]) tap('Tab');
      if (down[12] || down[14]) tap('Tab', true);
      return;
    }
    if (down[0]) tap('Space');
    api.button(0, !!b[7]);
    api.button(2, !!b[6]);
    var x = api.axis(pad, 2);
    var y = api.axis(pad, 3);
    if (x || y) api.look(Math.sign(x) * x * x * 1200 * dt, Math.sign(y) * y * y * 700 * dt);
  }
}
