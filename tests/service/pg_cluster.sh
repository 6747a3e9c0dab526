#!/usr/bin/env bash
# Starts or stops a throwaway PostgreSQL cluster for the service tests and benchmarks.
# fsync is off unless VOMLAR_PG_FSYNC=on: tests only kill the service, never the database.
#   pg_cluster.sh start STATE_DIR   -> writes STATE_DIR/url (admin connection address)
#   pg_cluster.sh stop STATE_DIR
set -euo pipefail

action=${1:?start or stop}
state=${2:?state folder}
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
if [[ -z "$bin" ]]; then
  echo "PostgreSQL is not installed (Debian package postgresql)" >&2
  exit 1
fi

# initdb refuses to run as root, so the cluster belongs to the postgres user then.
as_owner() {
  if [[ $(id -u) -eq 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi
}

stop_cluster() {
  if [[ -f "$state/cluster" ]]; then
    local dir
    dir=$(cat "$state/cluster")
    if [[ -d "$dir/data" ]]; then
      as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    rm -f "$state/cluster" "$state/url"
  fi
}

case "$action" in
start)
  mkdir -p "$state"
  stop_cluster
  dir=$(mktemp -d /tmp/vomlar-pg.XXXXXX)
  chmod 755 "$dir"
  if [[ $(id -u) -eq 0 ]]; then chown postgres:postgres "$dir"; fi
  echo "$dir" >"$state/cluster"
  as_owner "$bin/initdb" -D "$dir/data" -U postgres -A trust --no-sync >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; exit 1; }
  mkdir -p "$dir/sock"
  if [[ $(id -u) -eq 0 ]]; then chown postgres:postgres "$dir/sock"; fi
  # A free loopback port; retried a few times in case another suite takes it first.
  for attempt in 1 2 3 4 5; do
    port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
    if as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-h 127.0.0.1 -p $port -k $dir/sock -c fsync=${VOMLAR_PG_FSYNC:-off} -c max_connections=200" start >/dev/null; then
      echo "postgres://postgres@127.0.0.1:$port/postgres" >"$state/url"
      echo "PostgreSQL running on 127.0.0.1:$port"
      exit 0
    fi
  done
  cat "$dir/server.log" >&2
  exit 1
  ;;
stop)
  stop_cluster
  ;;
*)
  echo "unknown action $action" >&2
  exit 2
  ;;
esac
