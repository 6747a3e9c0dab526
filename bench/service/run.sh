#!/usr/bin/env bash
# wrk against vomlar-service on loopback, on SQLite and on PostgreSQL, beside nginx serving the
# same answer as a static file in the same run: GET /api/scores?game=tanuki and POST
# /api/playtime, 64 connections, 2 wrk threads; then fresh requests beside 1,000 idle
# keep-alive connections and beside 1,000 connections trickling a header; then a steady client's
# p99 with and without 64 connections replaying the hostile-request table, on both servers; last,
# both servers offered the same constant request rate, fractions of the lower wrk peak, each
# request timed from when it was due (rate_client.cpp).
#   bench/service/run.sh [path/to/vomlar-service] [seconds]
# STEPS picks steps (default "wrk hold hostile rate"); ATTACKERS sets the attack's connections;
# RATE_FRACTIONS (default "0.25 0.5") the rates offered, RATE_ROUNDS (default 5) the windows
# each server gets per rate, taking turns, RATE_THREADS (default 4) the client's threads,
# RATE_CLIENT the client (default: bench_rate_client in the service's build tree).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/setup.sh"
HOLD=${HOLD:-1000}
ATTACKERS=${ATTACKERS:-64}
STEPS=${STEPS:-wrk hold hostile rate}
RATE_FRACTIONS=${RATE_FRACTIONS:-0.25 0.5}
# 4, not wrk's 2: a client that sleeps until each request is due wakes once per request, and with
# 2 threads it kept them about 85 % busy at 70,000 req/s, its own queue then adding to both
# servers' tails. It prints how busy it was (client_cpu) so a run can be checked.
RATE_THREADS=${RATE_THREADS:-4}
RATE_ROUNDS=${RATE_ROUNDS:-5}
if [[ " $STEPS " == *" rate "* ]]; then
  # The client from the service's own build tree, else from either usual one.
  for rate_client in "${RATE_CLIENT:-}" "$(dirname "$(dirname "$bin")")/bench/service/bench_rate_client" \
      "$repo/build/local/bench/service/bench_rate_client" "$repo/build/test/bench/service/bench_rate_client"; do
    [[ -n "$rate_client" && -x "$rate_client" ]] && break
  done
  [[ -x "$rate_client" ]] || { echo "no bench_rate_client: build it (scripts/build local bench_rate_client) or set RATE_CLIENT" >&2; exit 1; }
fi
work=$(mktemp -d /tmp/vomlar-bench.XXXXXX)
pid=""
nginx_pid=""
# The service runs an event loop per core, at most 4 (service_server.cpp); nginx gets as many workers.
nginx_workers=$(( $(nproc) < 4 ? $(nproc) : 4 ))

cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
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
  port=$(listening_port "$data/log")
  base="http://127.0.0.1:$port"
}

stop_service() { kill "$pid"; wait "$pid" || true; pid=""; }

# nginx from Debian serves the very answer the service gives, as a static file, with as many
# workers as the service has event loops (one per core, at most 4), so both get the same cores.
start_nginx() {
  local dir="$work/nginx"
  mkdir -p "$dir/root" "$dir/tmp"
  chmod 755 "$work" "$dir" "$dir/root"
  curl -sf -H "Authorization: Bearer $(head -1 "$work/tokens")" "$base/api/scores?game=tanuki" >"$dir/root/scores.json"
  chmod 644 "$dir/root/scores.json"
  nginx_port=$(free_port)
  cat >"$dir/nginx.conf" <<CONF
daemon off;
worker_processes $nginx_workers;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 8192; }
http {
  access_log off;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  client_body_temp_path $dir/tmp;
  server {
    # reuseport: a listening socket per worker, the kernel spreading new connections over them.
    # Without it the worker that wakes first can take most of a burst of connections (55 of the
    # rate client's 64 in one window, that worker then at its limit while three idled), where the
    # service hands its connections to its loops in turn.
    listen 127.0.0.1:$nginx_port backlog=4096 reuseport;
    root $dir/root;
    default_type application/json;
    # The board's own address, so wrk sends nginx the very requests (and runs the very client
    # script) it sends the service.
    location = /api/scores { try_files /scores.json =404; }
  }
}
CONF
  /usr/sbin/nginx -c "$dir/nginx.conf" -p "$dir" &
  nginx_pid=$!
  for _ in $(seq 1 50); do curl -sf "http://127.0.0.1:$nginx_port/scores.json" >/dev/null && break; sleep 0.1; done
  nginx_base="http://127.0.0.1:$nginx_port"
}

stop_nginx() { kill "$nginx_pid"; wait "$nginx_pid" 2>/dev/null || true; nginx_pid=""; }

run_suite() { # $1: label, $2: database
  database=$1
  start_service "$2" "$1"
  node "$here/seed.mjs" "$base" "$secret" "$players" "$work/tokens"
  start_nginx
  if [[ " $STEPS " == *" wrk "* ]]; then
    TOKENS_FILE="$work/tokens" wrk -t2 -c64 -d2s -s "$here/scores.lua" "$base" >/dev/null 2>&1 || true # warm-up
    TOKENS_FILE="$work/tokens" wrk -t2 -c64 -d2s -s "$here/scores.lua" "$nginx_base" >/dev/null 2>&1 || true

    read -r n_rps n_p99 _ <<<"$(wrk_run "$nginx_base" scores.lua)"
    read -r g_rps g_p99 g_err <<<"$(wrk_run "$base" scores.lua)"
    read -r p_rps p_p99 p_err <<<"$(wrk_run "$base" playtime.lua)"
    printf '%-9s nginx GET same body          %10s req/s  p99 %7s ms\n' "$database" "$n_rps" "$n_p99"
    printf '%-9s GET /api/scores?game=tanuki  %10s req/s  p99 %7s ms  non-2xx %s  | %s x nginx req/s, p99 %s x nginx\n' \
      "$database" "$g_rps" "$g_p99" "$g_err" "$(ratio "$g_rps" "$n_rps")" "$(ratio "$g_p99" "$n_p99")"
    printf '%-9s POST /api/playtime           %10s req/s  p99 %7s ms  non-2xx %s  | %s x nginx GET req/s\n' \
      "$database" "$p_rps" "$p_p99" "$p_err" "$(ratio "$p_rps" "$n_rps")"
    if [[ "$database" == sqlite ]]; then
      sqlite_get=$g_rps
      sqlite_post=$p_rps
    else
      printf '%-9s against SQLite: GET %s x, POST %s x\n' "$database" "$(ratio "$g_rps" "$sqlite_get")" "$(ratio "$p_rps" "$sqlite_post")"
    fi
  fi
  if [[ " $STEPS " == *" rate "* ]]; then
    # The same constant rate offered to both, below both peaks, so p99 compares two servers with
    # room to spare rather than one at its limit with one below it (see README.md).
    if [[ " $STEPS " != *" wrk "* ]]; then # no peaks measured: a quick wrk run each
      read -r n_rps _ <<<"$(seconds=3 wrk_run "$nginx_base" scores.lua)"
      read -r g_rps _ <<<"$(seconds=3 wrk_run "$base" scores.lua)"
    fi
    peak=$(awk -v a="$g_rps" -v b="$n_rps" 'BEGIN { printf "%d", (a < b ? a : b) }')
    printf '%-9s constant rate, %s client threads, 64 connections, %s s a server in %s windows taking turns; wrk peaks: service %s, nginx %s req/s\n' \
      "$database" "$RATE_THREADS" "$seconds" "$RATE_ROUNDS" "$g_rps" "$n_rps"
    for fraction in $RATE_FRACTIONS; do
      offered=$(awk -v f="$fraction" -v p="$peak" 'BEGIN { printf "%d", f * p }')
      # One client run loads nginx and the service in turn, RATE_ROUNDS windows each, so a burst
      # of other load on the machine falls on both alike.
      { read -r _ _ n_non2xx n_errors _ n_p50 _ n_p99 n_p999 n_max n_rate n_cpu
        read -r _ _ s_non2xx s_errors s_reconnects s_p50 _ s_p99 s_p999 s_max s_rate s_cpu; } < <("$rate_client" \
        127.0.0.1 "$nginx_port,$port" "/api/scores?game=tanuki" "$work/tokens" "$offered" 64 "$seconds" "$RATE_THREADS" 0.5 "$RATE_ROUNDS")
      label=$(printf '%-9s %s x %s = %s req/s' "$database" "$fraction" "$peak" "$offered")
      printf '%s  service: p50 %s p99 %s p999 %s max %s ms, %s req/s, non-2xx %s, errors %s, reconnects %s, client busy %s\n' \
        "$label" "$s_p50" "$s_p99" "$s_p999" "$s_max" "$s_rate" "$s_non2xx" "$s_errors" "$s_reconnects" "$s_cpu"
      printf '%s  nginx:   p50 %s p99 %s p999 %s max %s ms, %s req/s, non-2xx %s, errors %s, client busy %s\n' \
        "$label" "$n_p50" "$n_p99" "$n_p999" "$n_max" "$n_rate" "$n_non2xx" "$n_errors" "$n_cpu"
      printf '%s  service against nginx: p50 %s x, p99 %s x, p999 %s x\n' \
        "$label" "$(ratio "$s_p50" "$n_p50")" "$(ratio "$s_p99" "$n_p99")" "$(ratio "$s_p999" "$n_p999")"
    done
  fi
  if [[ " $STEPS " == *" hold "* ]]; then
    for mode in idle trickle; do
      read -r s_median s_worst s_open <<<"$(node "$here/hold.mjs" "$base" "/api/scores?game=tanuki" "$HOLD" "$mode")"
      read -r n_median n_worst n_open <<<"$(node "$here/hold.mjs" "$nginx_base" /scores.json "$HOLD" "$mode")"
      printf '%-9s fresh request beside %s %-7s: median %6s ms, worst %6s ms (%s still open) | nginx %s / %s ms (%s open)\n' \
        "$database" "$HOLD" "$mode" "$s_median" "$s_worst" "$s_open" "$n_median" "$n_worst" "$n_open"
    done
  fi
  if [[ " $STEPS " == *" hostile "* ]]; then
    { read -r s_q50 s_q99 s_a50 s_a99 s_failed s_rate s_refused s_other s_silent s_cpu
      read -r n_q50 n_q99 n_a50 n_a99 n_failed n_rate _ _ _ n_cpu; } < <(ATTACKERS=$ATTACKERS node "$here/hostile.mjs" \
      "$work/tokens" "$seconds" "$base" "/api/scores?game=tanuki" "$pid" "$nginx_base" /scores.json "$nginx_pid")
    printf '%-9s steady GET at %s/s: p99 quiet %6s ms, under attack %6s ms: %s x (p50 %s -> %s ms, %s failed)\n' \
      "$database" "${RATE:-50}" "$s_q99" "$s_a99" "$(ratio "$s_a99" "$s_q99")" "$s_q50" "$s_a50" "$s_failed"
    printf '%-9s   attack: %s connections, %s hostile requests/s; %s answered 4xx, %s otherwise, %s closed unanswered\n' \
      "$database" "$ATTACKERS" "$s_rate" "$s_refused" "$s_other" "$s_silent"
    printf '%-9s nginx the same way: p99 quiet %6s ms, under attack %6s ms: %s x (p50 %s -> %s ms, %s failed), %s hostile requests/s\n' \
      "$database" "$n_q99" "$n_a99" "$(ratio "$n_a99" "$n_q99")" "$n_q50" "$n_a50" "$n_failed" "$n_rate"
    printf '%-9s   p99 under attack against nginx under attack: %s x; CPU per 1,000 hostile requests %s ms, nginx %s ms: %s x\n' \
      "$database" "$(ratio "$s_a99" "$n_a99")" "$s_cpu" "$n_cpu" "$(ratio "$s_cpu" "$n_cpu")"
  fi
  stop_nginx
  stop_service
}

echo "vomlar-service on loopback: wrk -t2 -c64 -d${seconds}s, $players players, $(nproc) cores shared with wrk and nginx ($nginx_workers workers)"
# A loaded machine moves every figure: say how loaded it was, before and after.
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
run_suite sqlite sqlite
VOMLAR_PG_FSYNC=on "$repo/tests/service/pg_cluster.sh" start "$work/pg" >/dev/null
admin=$(cat "$work/pg/url")
psql "$admin" -qc "CREATE DATABASE bench"
run_suite postgres "${admin%/postgres}/bench"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
