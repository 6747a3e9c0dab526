function () {
  // Friends can join only while the staging lobby is on screen.
  var lobby = document.querySelector('.vf-staging-lobby');
  return !!lobby && !lobby.hidden && lobby.getClientRects().length > 0;
}
