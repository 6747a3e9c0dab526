# Shared by run.sh and cluster.sh: wrk with latency figures, and ratios.
# Callers set $here (this folder), $work (with a tokens file) and $seconds.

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
