#!/usr/bin/env bash
# The push channel's cost and speed, each against a baseline from the same run:
# - 10,000 idle GET /api/events streams on one instance (SQLite) against 10,000 idle keep-alive
#   connections on a fresh instance with the same settings: memory (RSS) and CPU per connection
#   over a quiet window longer than the 25 s ping;
# - on PostgreSQL, two instances: the time from POST /api/dm on instance 1 to the hint on a
#   stream held on instance 2, against that POST's own round trip.
#   bench/service/push.sh [path/to/vomlar-service] [window seconds, default 30]
# COUNT sets the held connections (default 10000), MESSAGES the messages timed (default 300).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/setup.sh"
window=${2:-30}
COUNT=${COUNT:-10000}
MESSAGES=${MESSAGES:-300}
work=$(mktemp -d /tmp/vomlar-push-bench.XXXXXX)
pids=()

cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  "$repo/tests/service/pg_cluster.sh" stop "$work/pg" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# Both ends of every held connection are file descriptors, the client's in this shell's children.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if (($(ulimit -n) < COUNT + 1000)); then
  echo "open-files limit $(ulimit -n) is below $((COUNT + 1000)); raise the hard limit" >&2
  exit 1
fi

start_instance() { # $1: name, $2: database ("sqlite" or a postgres address); sets $pid and $base
  local data="$work/$1"
  mkdir -p "$data"
  # Idle keep-alive connections are kept for the whole window, as streams are.
  cat >"$data/config.json" <<JSON
{"token_secret": "$secret", "rate_per_address": 0, "rate_per_token": 0, "log_requests": false,
 "idle_seconds": 3600, "max_connections": $((COUNT + 1000))}
JSON
  local args=(--config "$data/config.json" --listen 127.0.0.1:0 --data-dir "$data")
  [[ "$2" != sqlite ]] && args+=(--database "$2")
  "$bin" "${args[@]}" 2>"$data/log" &
  pid=$!
  pids+=("$pid")
  base="http://127.0.0.1:$(listening_port "$data/log")"
}

stop_instance() { kill "$1"; wait "$1" || true; }

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"

declare -A open rss cpu opening
for kind in keepalive events; do
  start_instance "$kind" sqlite
  read -r held before after used to_open <<<"$(node "$here/push.mjs" hold "$base" "$secret" "$COUNT" "$kind" "$pid" "$window")"
  open[$kind]=$held
  rss[$kind]=$(awk -v a="$after" -v b="$before" -v n="$COUNT" 'BEGIN { printf "%.2f", (a - b) / n }')
  cpu[$kind]=$(awk -v c="$used" -v n="$COUNT" -v w="$window" 'BEGIN { printf "%.2f", c * 1000 / n * 60 / w }')
  opening[$kind]=$(awk -v c="$to_open" -v n="$COUNT" 'BEGIN { printf "%.1f", c * 1000 / n }')
  stop_instance "$pid"
done

echo
echo "$COUNT idle connections on one instance (SQLite), ${window} s quiet window:"
printf '%-26s %7s %13s %20s %17s\n' case open "RSS KiB/conn" "idle CPU us/conn/min" "CPU us to open"
printf '%-26s %7s %13s %20s %17s\n' "keep-alive (baseline)" "${open[keepalive]}" "${rss[keepalive]}" "${cpu[keepalive]}" "${opening[keepalive]}"
printf '%-26s %7s %13s %20s %17s\n' "GET /api/events stream" "${open[events]}" "${rss[events]}" "${cpu[events]}" "${opening[events]}"
echo "stream against keep-alive: memory $(ratio "${rss[events]}" "${rss[keepalive]}")x, idle CPU $(ratio "${cpu[events]}" "${cpu[keepalive]}")x, opening $(ratio "${opening[events]}" "${opening[keepalive]}")x"

VOMLAR_PG_FSYNC=on "$repo/tests/service/pg_cluster.sh" start "$work/pg" >/dev/null
admin=$(cat "$work/pg/url")
psql "$admin" -qc "CREATE DATABASE push_bench"
database=${admin%/postgres}/push_bench
start_instance one "$database"
first=$base
start_instance two "$database"
second=$base
read -r post_median post_p99 hint_median hint_p99 <<<"$(node "$here/push.mjs" latency "$first" "$second" "$secret" "$MESSAGES")"
echo
echo "$MESSAGES messages, POST /api/dm on instance 1, stream on instance 2 (PostgreSQL, fsync on):"
printf '%-44s %10s %10s\n' case "median ms" "p99 ms"
printf '%-44s %10s %10s\n' "POST round trip (baseline)" "$post_median" "$post_p99"
printf '%-44s %10s %10s\n' "POST sent to hint on the other instance" "$hint_median" "$hint_p99"
echo "hint against the POST's round trip: median $(ratio "$hint_median" "$post_median")x, p99 $(ratio "$hint_p99" "$post_p99")x"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
