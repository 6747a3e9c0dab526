#!/usr/bin/env bash
# Checks the packaged systemd unit with systemd-analyze verify, against the built binary.
#   systemd_unit.sh UNIT_FILE SERVICE_BINARY
# Exits 77 (skipped) where systemd-analyze is not installed.
set -euo pipefail
unit=${1:?unit file}
binary=${2:?vomlar-service binary}
if ! command -v systemd-analyze >/dev/null; then
  echo "skipped: systemd-analyze is not installed on this machine (Debian package systemd)"
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# verify looks for the program the unit starts; point it at the build's.
sed "s#/usr/bin/vomlar-service#$binary#" "$unit" >"$dir/vomlar-service.service"
out=$(SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no "$dir/vomlar-service.service" 2>&1) || {
  echo "$out"
  exit 1
}
# verify exits 0 on some warnings too; a warning about our unit is a failure.
if grep -F "vomlar-service.service" <<<"$out"; then
  exit 1
fi
for option in ProtectSystem=strict NoNewPrivileges=yes User=vomlar-service StateDirectory=vomlar-service \
  ConfigurationDirectory=vomlar-service; do
  grep -qx "$option" "$dir/vomlar-service.service" || { echo "the unit lacks $option"; exit 1; }
done
echo "systemd-analyze verify: vomlar-service.service is sound"
