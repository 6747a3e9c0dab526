{
  // The game's page on its maker's site; the host is filled in at build time.
  match: new RegExp('^https://' + '@HOST_STUDIO@'.replace(/[.]/g, '\\.') + '(?::[0-9]+)?/scrapyard/'),
  lock: true,
  ready: function () {
    var game = window.__game;
    return !!(game && game.ready === true);
  },
  keys: { 0: 'Enter', 2: 'KeyR', 3: 'KeyE', 4: 'ShiftLeft', 10: 'ShiftLeft', 9: 'Escape', 8: 'KeyN' },
  axes: [
    { axis: 0, neg: 'KeyA', pos: 'KeyD' },
    { axis: 1, neg: 'KeyW', pos: 'KeyS' }
  ],
  mouse: { 7: 0, 6: 2 },
  // Squared stick for fine aim near the centre; full tilt turns about 3 rad/s across, 2 up and down.
  step: function (pad, dt, api) {
    var x = api.axis(pad, 2);
    var y = api.axis(pad, 3);
    if (x || y) api.look(Math.sign(x) * x * x * 1400 * dt, Math.sign(y) * y * y * 900 * dt);
  }
}
