# Shared by run.sh and cluster.sh: their two arguments, the players and token secret, wrk with
# latency figures, ratios and free ports. Callers set $here (this folder) first, and $work (with
# a tokens file) before running wrk.
repo=$(cd "$here/../.." && pwd)
bin=${1:-$repo/build/local/service/vomlar-service}
seconds=${2:-10}
players=${PLAYERS:-500}
secret=bench-secret-0123456789abcdef0123456789abcdef

to_ms() { # wrk latency ("850.00us", "3.12ms", "1.02s") in milliseconds
  awk -v t="$1" 'BEGIN { v = t + 0; if (t ~ /us$/) v /= 1000; else if (t ~ /ms$/) v += 0; else if (t ~ /s$/) v *= 1000; printf "%.2f", v }'
}

wrk_run() { # $1: base address, $2: lua script or "" (plain GET of $3); answers "req/s p99ms non2xx"
  local out
  if [[ -n "$2" ]]; then
    out=$(TOKENS_FILE="$work/tokens" wrk -t2 -c64 -d"${seconds}s" --latency -s "$here/$2" "$1" 2>&1)
  else
    out=$(wrk -t2 -c64 -d"${seconds}s" --latency "$1$3" 2>&1)
  fi
  local rps p99 errors
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  echo "${rps:-0} $(to_ms "${p99:-0}") ${errors:-0}"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

free_port() { node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'; }

listening_port() { # $1: the service's log; the port it serves on, once it says so
  local port=""
  for _ in $(seq 1 100); do
    port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$1" | grep -o '[0-9]*$' || true)
    [[ -n "$port" ]] && break
    sleep 0.1
  done
  [[ -n "$port" ]] || { cat "$1" >&2; return 1; }
  echo "$port"
}
