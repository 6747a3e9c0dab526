#!/usr/bin/env bash
# A deployment against its parts, in one run, on one PostgreSQL (fsync on):
#   - nginx serving the board's answer as a static file (the ceiling of any proxy setup);
#   - one instance on its own, connected straight to PostgreSQL (what one machine gives);
#   - nginx round-robin in front of three instances on pgbouncer in transaction mode;
# with GET /api/scores?game=tanuki signed in and POST /api/playtime, printed as ratios to the
# baselines. Then the shared rate limit: one instance with it on and off, per-request cost.
#   bench/service/cluster.sh [path/to/vomlar-service] [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/setup.sh"
work=$(mktemp -d /tmp/vomlar-cluster-bench.XXXXXX)
chmod 755 "$work"
pids=()

cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  "$repo/tests/service/pgbouncer.sh" stop "$work/pgbouncer" >/dev/null 2>&1 || true
  "$repo/tests/service/pg_cluster.sh" stop "$work/pg" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

start_instance() { # $1: name, $2: database, $3: rate per address and per player (0: off), $4: shared limits; sets $port
  local data="$work/$1"
  mkdir -p "$data"
  cat >"$data/config.json" <<JSON
{"token_secret": "$secret", "rate_per_address": $3, "rate_per_token": $3, "shared_rate_limits": $4,
 "log_requests": false, "behind_proxy": true, "metrics_listen": "127.0.0.1:0"}
JSON
  "$bin" --config "$data/config.json" --listen 127.0.0.1:0 --data-dir "$data" --database "$2" 2>"$data/log" &
  pids+=($!)
  port=$(listening_port "$data/log")
  grep -o 'metrics on http://[0-9.:]*' "$data/log" | cut -d' ' -f3 >"$data/metrics"
}

stop_all() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done; pids=(); }

VOMLAR_PG_FSYNC=on "$repo/tests/service/pg_cluster.sh" start "$work/pg" >/dev/null
"$repo/tests/service/pgbouncer.sh" start "$work/pgbouncer" "$work/pg" >/dev/null
admin=$(cat "$work/pg/url")
psql "$admin" -qc "CREATE DATABASE bench"
direct="${admin%/postgres}/bench"
pooled="$(cat "$work/pgbouncer/url")bench"

echo "vomlar-service deployment on loopback: wrk -t2 -c64 -d${seconds}s, $players players, $(nproc) cores shared by everything"

# One instance straight on PostgreSQL; it also seeds the board.
start_instance one "$direct" 0 false
one=$port
node "$here/seed.mjs" "http://127.0.0.1:$one" "$secret" "$players" "$work/tokens"
three=()
for i in 1 2 3; do
  start_instance "instance$i" "$pooled" 0 false
  three+=("$port")
done

# One nginx (2 workers): the static answer on one port, the three instances on another.
mkdir -p "$work/nginx/root" "$work/nginx/tmp"
chmod -R 777 "$work/nginx"
curl -sf -H "Authorization: Bearer $(head -1 "$work/tokens")" "http://127.0.0.1:$one/api/scores?game=tanuki" >"$work/nginx/root/scores.json"
static_port=$(free_port)
proxy_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 2;
$([[ $(id -u) -eq 0 ]] && echo 'user nobody nogroup;')
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 8192; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  upstream vomlar {
    server 127.0.0.1:${three[0]};
    server 127.0.0.1:${three[1]};
    server 127.0.0.1:${three[2]};
    keepalive 64;
  }
  server {
    listen 127.0.0.1:$static_port backlog=4096;
    root $work/nginx/root;
    default_type application/json;
    # The board's own address: wrk sends it the very requests it sends the service.
    location = /api/scores { try_files /scores.json =404; }
  }
  server {
    listen 127.0.0.1:$proxy_port backlog=4096;
    client_max_body_size 16k;
    location / {
      proxy_pass http://vomlar;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
    }
  }
}
CONF
/usr/sbin/nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
for _ in $(seq 1 50); do curl -sf "http://127.0.0.1:$static_port/scores.json" >/dev/null && break; sleep 0.1; done

TOKENS_FILE="$work/tokens" wrk -t2 -c64 -d2s -s "$here/scores.lua" "http://127.0.0.1:$static_port" >/dev/null 2>&1 || true # warm-up
read -r n_rps n_p99 _ <<<"$(wrk_run "http://127.0.0.1:$static_port" scores.lua)"
read -r g1_rps g1_p99 g1_err <<<"$(wrk_run "http://127.0.0.1:$one" scores.lua)"
read -r p1_rps p1_p99 p1_err <<<"$(wrk_run "http://127.0.0.1:$one" playtime.lua)"
read -r g3_rps g3_p99 g3_err <<<"$(wrk_run "http://127.0.0.1:$proxy_port" scores.lua)"
read -r p3_rps p3_p99 p3_err <<<"$(wrk_run "http://127.0.0.1:$proxy_port" playtime.lua)"
printf 'nginx static file, same body          %9s req/s  p99 %7s ms\n' "$n_rps" "$n_p99"
printf 'GET scores, one instance              %9s req/s  p99 %7s ms  non-2xx %s | %s x nginx\n' "$g1_rps" "$g1_p99" "$g1_err" "$(ratio "$g1_rps" "$n_rps")"
printf 'GET scores, nginx + 3 + pgbouncer     %9s req/s  p99 %7s ms  non-2xx %s | %s x nginx, %s x one instance (p99 %s x)\n' \
  "$g3_rps" "$g3_p99" "$g3_err" "$(ratio "$g3_rps" "$n_rps")" "$(ratio "$g3_rps" "$g1_rps")" "$(ratio "$g3_p99" "$g1_p99")"
printf 'POST playtime, one instance           %9s req/s  p99 %7s ms  non-2xx %s | %s x nginx GET\n' "$p1_rps" "$p1_p99" "$p1_err" "$(ratio "$p1_rps" "$n_rps")"
printf 'POST playtime, nginx + 3 + pgbouncer  %9s req/s  p99 %7s ms  non-2xx %s | %s x nginx GET, %s x one instance (p99 %s x)\n' \
  "$p3_rps" "$p3_p99" "$p3_err" "$(ratio "$p3_rps" "$n_rps")" "$(ratio "$p3_rps" "$p1_rps")" "$(ratio "$p3_p99" "$p1_p99")"
echo "--- /metrics of instance 1 after the runs"
curl -sf "$(cat "$work/instance1/metrics")/metrics" | grep -v '^#' | grep -E 'requests_total|duration_seconds_(count|sum)|_bucket\{le="0.05"|open_connections|db_pool|upstream'
stop_all

# The shared rate limit's cost: the same instance with limits far above the load (nothing is
# refused), counted in PostgreSQL against counted in memory only.
for shared in false true; do
  start_instance "limits-$shared" "$direct" 1000000 "$shared"
  read -r g_rps g_p99 _ <<<"$(wrk_run "http://127.0.0.1:$port" scores.lua)"
  read -r p_rps p_p99 _ <<<"$(wrk_run "http://127.0.0.1:$port" playtime.lua)"
  eval "g_$shared=$g_rps gp_$shared=$g_p99 p_$shared=$p_rps pp_$shared=$p_p99"
  stop_all
done
cost() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.3f", 1000 / a - 1000 / b; else print "n/a" }'; }
printf 'shared rate limit: GET scores %s req/s (in memory %s): %s x, +%s ms per request (1 / throughput)\n' \
  "$g_true" "$g_false" "$(ratio "$g_true" "$g_false")" "$(cost "$g_true" "$g_false")"
printf 'shared rate limit: POST playtime %s req/s (in memory %s): %s x, +%s ms per request (1 / throughput)\n' \
  "$p_true" "$p_false" "$(ratio "$p_true" "$p_false")" "$(cost "$p_true" "$p_false")"
printf '  (p99 GET %s -> %s ms, POST %s -> %s ms)\n' "$gp_false" "$gp_true" "$pp_false" "$pp_true"
