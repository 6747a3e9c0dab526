#!/usr/bin/env bash
# Installs the .deb with apt on a clean Debian 12 made by debootstrap, starts the installed
# launcher on an Xvfb display, then removes it and checks that none of its files are left.
# Needs root and the Debian mirror; too slow and too networked for ctest, so run it by hand:
#
#   tests/e2e/deb-in-chroot.sh path/to/vomlar_*.deb [existing-debootstrap-root]
set -euo pipefail
deb=$(realpath "${1:?usage: deb-in-chroot.sh VOMLAR_DEB [CHROOT]}")
root=${2:-}
if [ -z "$root" ]; then
  root=$(mktemp -d /tmp/vomlar-chroot-XXXXXX)
  debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian
fi
display=:$((90 + RANDOM % 9))
cleanup() {
  [ -n "${launcher:-}" ] && kill "$launcher" 2>/dev/null || true
  # WebKit's helper processes of the chroot's launcher.
  for pid in $(pgrep -f "^/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKit" || true); do
    [ "$(readlink "/proc/$pid/root")" = "$root" ] && kill "$pid" 2>/dev/null || true
  done
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  umount "$root/tmp/.X11-unix" 2>/dev/null || true
  umount "$root/proc" 2>/dev/null || true
}
trap cleanup EXIT

listing() {
  chroot "$root" find / -xdev -not -path '/proc/*' -not -path '/var/lib/*' -not -path '/var/cache/*' \
    -not -path '/var/log/*' -not -path '/root/*' -not -path '/tmp/*' | sort
}

cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
cp "$deb" "$root/root/"
listing > "$root/root/before.txt"
chroot "$root" apt-get update -q
chroot "$root" apt-get install -y -q --no-install-recommends "/root/$(basename "$deb")"
chroot "$root" sh -c '! ldd /usr/bin/vomlar | grep "not found"'

Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 2
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
chroot "$root" env -i HOME=/root PATH=/usr/bin:/bin DISPLAY="$display" NO_AT_BRIDGE=1 \
  WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 \
  /usr/bin/vomlar >/dev/null 2>&1 &
launcher=$!
for _ in $(seq 60); do
  DISPLAY=$display xwininfo -root -tree | grep -q '"VOMLAR"' && break
  sleep 1
done
DISPLAY=$display xwininfo -root -tree | grep -q '"VOMLAR"' || { echo "FAIL: no VOMLAR window" >&2; exit 1; }
echo "The installed launcher opened its main window."
cleanup
trap - EXIT

chroot "$root" apt-get remove -y -q vomlar
listing > "$root/root/after.txt"
if chroot "$root" dpkg -s vomlar >/dev/null 2>&1; then echo "FAIL: vomlar still installed" >&2; exit 1; fi
left=$(comm -13 "$root/root/before.txt" "$root/root/after.txt" | grep -i vomlar || true)
[ -z "$left" ] || { echo "FAIL: left behind: $left" >&2; exit 1; }
echo "PASS: apt installed, started and removed vomlar without leftovers in $root"
