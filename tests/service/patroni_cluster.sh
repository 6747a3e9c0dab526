#!/usr/bin/env bash
# Starts or stops a throwaway high-availability PostgreSQL for the failover suite: one etcd and
# two Patroni nodes (a primary and a synchronous standby) on loopback, from Debian's packages.
#   patroni_cluster.sh start STATE_DIR  -> STATE_DIR/url (libpq multi-host address of both nodes,
#                                          reaching whichever is the primary), STATE_DIR/nodes
#   patroni_cluster.sh stop STATE_DIR     stops every process it started, also after a failure
#   patroni_cluster.sh kill-leader STATE_DIR  kill -9 of the leader's Patroni and PostgreSQL
#                                          (its machine dying); prints the node's name
set -euo pipefail

action=${1:?start, stop or kill-leader}
state=${2:?state folder}
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)

# PostgreSQL, and so Patroni that runs it, refuses to run as root.
as_owner() {
  if [[ $(id -u) -eq 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi
}

free_port() {
  node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'
}

# The same, but as the very process started (no runuser parent), so that its pid is Patroni's.
exec_as_owner() {
  if [[ $(id -u) -eq 0 ]]; then
    exec setpriv --reuid=postgres --regid=postgres --clear-groups env HOME="$dir" "$@"
  else exec "$@"; fi
}

pid_alive() { [[ -n "$1" ]] && kill -0 "$1" 2>/dev/null; }

stop_all() {
  [[ -f "$state/dir" ]] || return 0
  local dir
  dir=$(cat "$state/dir")
  # Patroni first (it would start PostgreSQL again), then the servers it left, then etcd.
  for node in node1 node2; do
    [[ -f "$dir/$node.pid" ]] && kill -TERM "$(cat "$dir/$node.pid")" 2>/dev/null || true
  done
  for _ in $(seq 100); do
    local alive=0
    for node in node1 node2; do
      [[ -f "$dir/$node.pid" ]] && pid_alive "$(cat "$dir/$node.pid")" && alive=1
    done
    [[ $alive -eq 0 ]] && break
    sleep 0.1
  done
  for node in node1 node2; do
    [[ -f "$dir/$node.pid" ]] && kill -KILL "$(cat "$dir/$node.pid")" 2>/dev/null || true
    if [[ -f "$dir/$node/data/postmaster.pid" ]]; then
      as_owner "$bin/pg_ctl" -D "$dir/$node/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
  done
  if [[ -f "$dir/etcd.pid" ]]; then
    kill -TERM "$(cat "$dir/etcd.pid")" 2>/dev/null || true
    for _ in $(seq 50); do pid_alive "$(cat "$dir/etcd.pid")" || break; sleep 0.1; done
    kill -KILL "$(cat "$dir/etcd.pid")" 2>/dev/null || true
  fi
  rm -rf "$dir"
  rm -f "$state/dir" "$state/url" "$state/nodes"
}

node_config() {
  local dir=$1 node=$2 api=$3 pg=$4 etcd=$5
  cat <<YAML
scope: vomlar-failover
name: $node
log:
  level: WARNING
restapi:
  listen: 127.0.0.1:$api
  connect_address: 127.0.0.1:$api
etcd3:
  hosts: 127.0.0.1:$etcd
bootstrap:
  # Short timings so that the suite sees a failover within seconds.
  dcs:
    ttl: 10
    loop_wait: 2
    retry_timeout: 4
    maximum_lag_on_failover: 0
    synchronous_mode: true
    postgresql:
      use_pg_rewind: true
      use_slots: true
      parameters:
        max_connections: 100
        wal_log_hints: "on"
        synchronous_commit: "on"
  initdb:
    - encoding: UTF8
    - auth: trust
  pg_hba:
    - local all all trust
    - host all all 127.0.0.1/32 trust
    - host replication replicator 127.0.0.1/32 trust
postgresql:
  listen: 127.0.0.1:$pg
  connect_address: 127.0.0.1:$pg
  data_dir: $dir/$node/data
  bin_dir: $bin
  pgpass: $dir/$node/pgpass
  authentication:
    superuser: {username: postgres, password: postgres}
    replication: {username: replicator, password: replicator}
    rewind: {username: postgres, password: postgres}
  parameters:
    unix_socket_directories: $dir/$node
YAML
}

leader_of() {
  local dir=$1
  for node in node1 node2; do
    local api
    api=$(cat "$dir/$node.api")
    if curl -sf -o /dev/null "http://127.0.0.1:$api/primary"; then echo "$node"; return 0; fi
  done
  return 1
}

case "$action" in
start)
  [[ -n "$bin" ]] || { echo "PostgreSQL is not installed (Debian package postgresql)" >&2; exit 1; }
  command -v patroni >/dev/null && command -v etcd >/dev/null ||
    { echo "Patroni and etcd are not installed (Debian packages patroni, etcd-server)" >&2; exit 1; }
  mkdir -p "$state"
  stop_all
  dir=$(mktemp -d /tmp/vomlar-patroni.XXXXXX)
  echo "$dir" >"$state/dir"
  trap 'stop_all' ERR
  chmod 755 "$dir"
  etcd_port=$(free_port); peer_port=$(free_port)
  etcd --name vomlar-test --data-dir "$dir/etcd" \
    --listen-client-urls "http://127.0.0.1:$etcd_port" --advertise-client-urls "http://127.0.0.1:$etcd_port" \
    --listen-peer-urls "http://127.0.0.1:$peer_port" --initial-advertise-peer-urls "http://127.0.0.1:$peer_port" \
    --initial-cluster "vomlar-test=http://127.0.0.1:$peer_port" >"$dir/etcd.log" 2>&1 &
  echo $! >"$dir/etcd.pid"
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$etcd_port/health" >/dev/null && break; sleep 0.1; done
  curl -sf "http://127.0.0.1:$etcd_port/health" >/dev/null || { cat "$dir/etcd.log" >&2; false; }
  hosts=()
  for node in node1 node2; do
    api=$(free_port); pg=$(free_port)
    mkdir -p "$dir/$node"
    node_config "$dir" "$node" "$api" "$pg" "$etcd_port" >"$dir/$node.yml"
    echo "$api" >"$dir/$node.api"
    echo "$pg" >"$dir/$node.pg"
    hosts+=("127.0.0.1:$pg")
  done
  if [[ $(id -u) -eq 0 ]]; then chown -R postgres:postgres "$dir"; fi
  for node in node1 node2; do
    # The first bootstraps the cluster; the second then copies it as a standby.
    (exec_as_owner patroni "$dir/$node.yml") >"$dir/$node.log" 2>&1 &
    echo $! >"$dir/$node.pid"
    if [[ $node == node1 ]]; then
      for _ in $(seq 600); do leader_of "$dir" >/dev/null && break; sleep 0.1; done
      leader_of "$dir" >/dev/null || { cat "$dir/node1.log" >&2; false; }
    fi
  done
  # Ready once the second is the synchronous standby: from then on every commit is on both.
  api=$(cat "$dir/node1.api")
  for _ in $(seq 900); do
    curl -sf "http://127.0.0.1:$api/cluster" | grep -q '"role": *"sync_standby"' && break
    sleep 0.1
  done
  curl -sf "http://127.0.0.1:$api/cluster" | grep -q '"role": *"sync_standby"' ||
    { cat "$dir/node2.log" >&2; false; }
  trap - ERR
  # libpq tries each host in turn and keeps only a writable one, so it finds the primary
  # wherever it is now; a host that does not answer is given up after two seconds.
  echo "postgres://postgres@$(IFS=,; echo "${hosts[*]}")/postgres?target_session_attrs=read-write&connect_timeout=2" >"$state/url"
  echo "Patroni cluster of two (primary $(leader_of "$dir"), synchronous standby) on ${hosts[*]}"
  ;;
stop)
  stop_all
  ;;
kill-leader)
  dir=$(cat "$state/dir")
  node=$(leader_of "$dir")
  postmaster=$(head -1 "$dir/$node/data/postmaster.pid")
  children=$(pgrep -P "$postmaster" || true)
  # shellcheck disable=SC2086
  kill -KILL "$(cat "$dir/$node.pid")" "$postmaster" $children 2>/dev/null || true
  echo "$node"
  ;;
*)
  echo "unknown action $action" >&2
  exit 2
  ;;
esac
