#!/bin/sh
# Runs a command in a network namespace of its own (loopback only) when the system allows it,
# so the fixed ports of the test deployment never meet another run's; otherwise runs it as is.
if [ "$(id -u)" = 0 ] && unshare --net true 2>/dev/null; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
