function (room) {
  // Open while the player and the others make fewer than 12, the game's room size.
  var peers = room && room.peers;
  var others = peers && typeof peers.length === 'number' ? peers.length : 0;
  return others + 1 < 12;
}
