#!/usr/bin/env bash
# Starts or stops a pgbouncer in transaction mode in front of the test PostgreSQL cluster, as a
# deployment of several instances would use it. Every database of the cluster is reachable
# through it under its own name.
#   pgbouncer.sh start STATE_DIR PG_STATE_DIR  -> writes STATE_DIR/url (postgres://…/ without a database)
#   pgbouncer.sh stop STATE_DIR
set -euo pipefail

action=${1:?start or stop}
state=${2:?state folder}

# pgbouncer refuses to run as root; the test cluster's owner runs it then.
as_owner() {
  if [[ $(id -u) -eq 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi
}

stop_pooler() {
  if [[ -f "$state/pgbouncer.pid" ]]; then
    kill "$(cat "$state/pgbouncer.pid")" 2>/dev/null || true
    for _ in $(seq 50); do [[ -f "$state/pgbouncer.pid" ]] || break; sleep 0.1; done
  fi
  rm -f "$state/url"
}

case "$action" in
start)
  pg_state=${3:?PostgreSQL state folder}
  command -v pgbouncer >/dev/null || { echo "pgbouncer is not installed (Debian package pgbouncer)" >&2; exit 1; }
  stop_pooler
  mkdir -p "$state"
  chmod 755 "$state"
  pg_port=$(sed -E 's#.*:([0-9]+)/.*#\1#' "$pg_state/url")
  echo '"postgres" ""' >"$state/users.txt"
  for attempt in 1 2 3 4 5; do
    port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
    # The pool is smaller than three instances' connection pools together, on purpose: in
    # transaction mode a server connection serves any client between transactions.
    cat >"$state/pgbouncer.ini" <<INI
[databases]
* = host=127.0.0.1 port=$pg_port
[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $port
unix_socket_dir =
auth_type = trust
auth_file = $state/users.txt
pool_mode = transaction
default_pool_size = 20
max_client_conn = 2000
server_reset_query =
; Each test has a database of its own; server connections of a finished one go back soon.
server_idle_timeout = 3
ignore_startup_parameters = extra_float_digits
pidfile = $state/pgbouncer.pid
logfile = $state/pgbouncer.log
INI
    if [[ $(id -u) -eq 0 ]]; then chown -R postgres:postgres "$state"; fi
    as_owner pgbouncer -d "$state/pgbouncer.ini" >/dev/null 2>&1 || true
    for _ in $(seq 50); do
      if psql "postgres://postgres@127.0.0.1:$port/postgres" -qAtc 'SELECT 1' >/dev/null 2>&1; then
        echo "postgres://postgres@127.0.0.1:$port/" >"$state/url"
        echo "pgbouncer (transaction mode) on 127.0.0.1:$port"
        exit 0
      fi
      sleep 0.1
    done
    stop_pooler
  done
  cat "$state/pgbouncer.log" >&2 || true
  exit 1
  ;;
stop)
  stop_pooler
  ;;
*)
  echo "unknown action $action" >&2
  exit 2
  ;;
esac
