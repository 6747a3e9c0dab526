#!/usr/bin/env bash
# wrk against vomlar-service on loopback, on SQLite and on PostgreSQL:
# GET /api/scores?game=tanuki and POST /api/playtime, 64 connections, 2 wrk threads.
#   bench/service/run.sh [path/to/vomlar-service] [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
bin=${1:-$repo/build/local/service/vomlar-service}
seconds=${2:-15}
players=${PLAYERS:-500}
secret=bench-secret-0123456789abcdef0123456789abcdef
work=$(mktemp -d /tmp/vomlar-bench.XXXXXX)
pid=""

cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  "$repo/tests/service/pg_cluster.sh" stop "$work/pg" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

start_service() { # $1: database ("sqlite" or a postgres address)
  local data="$work/data-$2"
  mkdir -p "$data"
  cat >"$data/config.json" <<JSON
{"token_secret": "$secret", "rate_per_address": 0, "rate_per_token": 0, "log_requests": false,
 "pool_size": ${POOL:-0}}
JSON
  local args=(--config "$data/config.json" --listen 127.0.0.1:0 --data-dir "$data")
  [[ "$1" != sqlite ]] && args+=(--database "$1")
  "$bin" "${args[@]}" 2>"$data/log" &
  pid=$!
  for _ in $(seq 1 100); do
    port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$data/log" | grep -o '[0-9]*$' || true)
    [[ -n "$port" ]] && break
    sleep 0.1
  done
  [[ -n "$port" ]] || { cat "$data/log"; exit 1; }
  base="http://127.0.0.1:$port"
}

stop_service() { kill "$pid"; wait "$pid" || true; pid=""; }

measure() { # $1: label, $2: lua script
  local out
  out=$(TOKENS_FILE="$work/tokens" wrk -t2 -c64 -d"${seconds}s" --latency -s "$here/$2" "$base" 2>&1)
  local rps p99 errors
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  printf '%-10s %-28s %12s req/s   p99 %8s   non-2xx %s\n' "$database" "$1" "$rps" "$p99" "${errors:-0}"
}

run_suite() { # $1: label, $2: database
  database=$1
  start_service "$2" "$1"
  node "$here/seed.mjs" "$base" "$secret" "$players" "$work/tokens"
  wrk -t2 -c64 -d2s -s "$here/scores.lua" "$base" >/dev/null 2>&1 || true # warm-up
  measure "GET /api/scores?game=tanuki" scores.lua
  measure "POST /api/playtime" playtime.lua
  stop_service
}

echo "vomlar-service on loopback: wrk -t2 -c64 -d${seconds}s, $players players, $(nproc) cores shared"
run_suite sqlite sqlite
VOMLAR_PG_FSYNC=on "$repo/tests/service/pg_cluster.sh" start "$work/pg" >/dev/null
admin=$(cat "$work/pg/url")
psql "$admin" -qc "CREATE DATABASE bench"
run_suite postgres "${admin%/postgres}/bench"
