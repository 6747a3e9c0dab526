#!/usr/bin/env bash
# What each route costs as the tables grow: seeds databases of SIZES players (rows shaped as the
# service writes them: per player 2 best rows, 10 runs, 2 playtime rows, a friendship row and a
# message), on SQLite and on a throwaway PostgreSQL cluster, times every route against each, and
# checks the kept ranks against a full count. Not part of ctest; see README.md.
#   scale.sh [path/to/vomlar-service]
# Environment: SIZES (default "10000 100000 1000000"), ENGINES (default "sqlite postgres"),
# CALLS (timed calls per route, default 300), SEEDS (a folder that keeps the generated rows for
# the next run; default: a temporary one).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/setup.sh"
sizes=${SIZES:-10000 100000 1000000}
engines=${ENGINES:-sqlite postgres}
calls=${CALLS:-300}
work=$(mktemp -d /tmp/vomlar-scale.XXXXXX)
seeds=${SEEDS:-$work}
pid=""
tables="players best_scores scores playtime friendships identities messages"

cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  "$repo/tests/service/pg_cluster.sh" stop "$work/pg" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

start_service() { # $1: database ("sqlite:FILE" or a postgres address), $2: data folder
  cat >"$2/config.json" <<JSON
{"token_secret": "$secret", "rate_per_address": 0, "rate_per_token": 0, "log_requests": false}
JSON
  "$bin" --config "$2/config.json" --listen 127.0.0.1:0 --data-dir "$2" --database "$1" 2>"$2/log" &
  pid=$!
  base="http://127.0.0.1:$(listening_port "$2/log")"
}
stop_service() { kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""; }

columns() { head -1 "$1"; }

# The kept structures, built from the loaded rows as the schema's own migration builds them.
derived_sql="
INSERT INTO board_tree (game, node, n)
  SELECT b.game, ((((8388607 - b.bucket) >> l.column1) + 1) << l.column1), COUNT(*)
  FROM best_scores b, (VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9),(10),(11),(12),(13),(14),(15),(16),(17),(18),(19),(20),(21),(22)) l
  WHERE (((8388607 - b.bucket) >> l.column1) & 1) = 0 GROUP BY 1, 2;
INSERT INTO playtime_totals (game, stripe, seconds, players)
  SELECT game, 0, SUM(played_ms / 1000), COUNT(*) FROM playtime WHERE played_ms >= 1000 GROUP BY game;"

load_sqlite() { # $1: seed folder, $2: database file
  local script="$work/load.sql" t cols
  echo "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; BEGIN;" >"$script"
  for t in $tables; do
    cols=$(columns "$1/$t.csv")
    echo ".import --csv $1/$t.csv staged_$t" >>"$script"
    echo "INSERT INTO $t ($cols) SELECT $(sed 's/\([a-z_][a-z_]*\)/NULLIF(\1, '"''"')/g' <<<"$cols") FROM staged_$t; DROP TABLE staged_$t;" >>"$script"
  done
  echo "$derived_sql COMMIT; ANALYZE;" >>"$script"
  sqlite3 "$2" <"$script" >/dev/null
}

load_postgres() { # $1: seed folder, $2: database address
  local t
  for t in $tables; do
    psql "$2" -qc "\\copy $t ($(columns "$1/$t.csv")) FROM '$1/$t.csv' CSV HEADER"
  done
  psql "$2" -qc "$derived_sql" -c "VACUUM ANALYZE"
}

declare -A median p99
routes=()
for engine in $engines; do
  if [[ $engine == postgres && ! -d "$work/pg" ]]; then
    VOMLAR_PG_FSYNC=on "$repo/tests/service/pg_cluster.sh" start "$work/pg" >/dev/null
    admin=$(cat "$work/pg/url")
  fi
  for size in $sizes; do
    seed="$seeds/seed-$size"
    if [[ ! -d "$seed" ]]; then
      mkdir -p "$seed"
      node "$here/scale.mjs" seed "$size" "$seed" "$secret"
    fi
    data="$work/data-$engine-$size"
    mkdir -p "$data"
    # The service makes the schema; the rows go in beside it, as a restore would.
    if [[ $engine == sqlite ]]; then
      database="sqlite:$data/vomlar.db"
      query="sqlite3 $data/vomlar.db"
    else
      psql "$admin" -qc "CREATE DATABASE scale_$size"
      database="${admin%/postgres}/scale_$size"
      query="psql $database -At -c"
    fi
    start_service "$database" "$data"; stop_service
    started=$(date +%s)
    if [[ $engine == sqlite ]]; then load_sqlite "$seed" "$data/vomlar.db"; else load_postgres "$seed" "$database"; fi
    echo "$engine $size players: loaded in $(( $(date +%s) - started )) s" >&2
    start_service "$database" "$data"
    while IFS=$'\t' read -r route m p; do
      grep -qxF "$route" <<<"$(printf '%s\n' "${routes[@]-}")" || routes+=("$route")
      echo "$engine $size players: $route: median $m ms, p99 $p ms" >&2
      median[$engine,$size,$route]=$m
      p99[$engine,$size,$route]=$p
    done < <(node "$here/scale.mjs" measure "$base" "$seed" "$calls")
    echo "$engine $size players: $(node "$here/scale.mjs" ranks "$base" "$seed" "$query")" >&2
    stop_service
    [[ $engine == postgres ]] && psql "$admin" -qc "DROP DATABASE scale_$size"
    rm -rf "$data"
  done
done

first=${sizes%% *}
last=${sizes##* }
for engine in $engines; do
  echo
  echo "## $engine: median / p99 in ms, and the median's growth from $first to $last players"
  printf '| Route |'; for size in $sizes; do printf ' %s |' "$size"; done; echo ' growth |'
  printf '|---|'; for size in $sizes; do printf -- '---|'; done; echo '---|'
  for route in "${routes[@]}"; do
    printf '| %s |' "$route"
    for size in $sizes; do printf ' %s / %s |' "${median[$engine,$size,$route]}" "${p99[$engine,$size,$route]}"; done
    echo " $(ratio "${median[$engine,$last,$route]}" "${median[$engine,$first,$route]}")× |"
  done
done
