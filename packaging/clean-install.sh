#!/usr/bin/env bash
# Installs the Debian package on a clean Debian 12 and starts the installed program there: a
# minimal bookworm root is made with debootstrap (from the Debian mirror this machine's apt uses),
# the package is installed into it with `apt install ./norvane_<version>_amd64.deb`, which must
# bring every run-time package the program needs, and /usr/bin/norvane is started under Xvfb in
# that root, in PID and mount namespaces of its own, with every outside address on a closed
# loopback port. It passes when the main window is on the screen; its picture goes to
# BUILD_DIR/clean-install/. Needs root and the network to the Debian mirror; it changes nothing
# outside its scratch folder. Not part of `make test` (it downloads a system): `make
# clean-install`. Usage: packaging/clean-install.sh BUILD_DIR
set -euo pipefail
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
ART="$BUILD/clean-install"
rm -rf "$ART" && mkdir -p "$ART"
fail() { echo "FAIL clean-install: $*"; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root (debootstrap and chroot)"
export DEBIAN_FRONTEND=noninteractive
for tool in debootstrap Xvfb xwininfo xwd node; do
  command -v "$tool" >/dev/null && continue
  case "$tool" in
    debootstrap) apt-get install -y -qq debootstrap >/dev/null ;;
    *) fail "$tool is missing" ;;
  esac
done

VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
WORK=$(mktemp -d /var/tmp/norvane-clean-install.XXXXXX)
SYS="$WORK/root"
XVFB_PID=""
cleanup() {
  [ -z "$XVFB_PID" ] || kill "$XVFB_PID" 2>/dev/null || true
  for m in dev/pts dev proc sys tmp/.X11-unix; do umount -l "$SYS/$m" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$WORK/pkg" >"$WORK/cpack.log" 2>&1 ||
  { tail -20 "$WORK/cpack.log"; fail "cpack made no package"; }
DEB="$WORK/pkg/norvane_${VERSION}_amd64.deb"
[ -f "$DEB" ] || fail "no $DEB"

# The mirror this machine's apt reads (deb822 sources first, then the one-line form).
MIRROR=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -1)
[ -n "$MIRROR" ] || MIRROR=$(awk '$1 == "deb" && $0 !~ /security/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
[ -n "$MIRROR" ] || fail "no Debian mirror in this machine's apt sources"

echo "clean-install: a minimal Debian 12 root (debootstrap)"
debootstrap --variant=minbase bookworm "$SYS" "$MIRROR" >"$WORK/debootstrap.log" 2>&1 ||
  { tail -20 "$WORK/debootstrap.log"; fail "debootstrap failed"; }
mount --bind /dev "$SYS/dev" && mount --bind /dev/pts "$SYS/dev/pts"
mount -t proc proc "$SYS/proc" && mount -t sysfs sys "$SYS/sys"
cp /etc/resolv.conf "$SYS/etc/resolv.conf" 2>/dev/null || true
cp "$DEB" "$SYS/tmp/"

echo "clean-install: apt install ./$(basename "$DEB")"
chroot "$SYS" sh -c "apt-get update -qq && apt-get install -y -qq /tmp/$(basename "$DEB")" >"$WORK/apt.log" 2>&1 ||
  { tail -30 "$WORK/apt.log"; fail "apt install of the package failed"; }
cp "$WORK/apt.log" "$ART/apt.log"
chroot "$SYS" dpkg-query -W -f='${Status}\n' norvane | grep -q "install ok installed" || fail "norvane is not installed"
[ -x "$SYS/usr/bin/norvane" ] || fail "no /usr/bin/norvane in the installed system"
echo "ok   apt installed the package and its dependencies on a clean Debian 12"

# The display on this machine; its socket is laid into the root.
DISPLAY_NO=97
while [ -e "/tmp/.X11-unix/X$DISPLAY_NO" ] || [ -e "/tmp/.X$DISPLAY_NO-lock" ]; do DISPLAY_NO=$((DISPLAY_NO + 1)); done
Xvfb ":$DISPLAY_NO" -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$DISPLAY_NO" ] && break; sleep 0.1; done
mkdir -p "$SYS/tmp/.X11-unix" && mount --bind /tmp/.X11-unix "$SYS/tmp/.X11-unix"
export DISPLAY=":$DISPLAY_NO"

CLOSED="http://127.0.0.1:9"
mkdir -p "$SYS/home/trader"
# The PID namespace is made outside the root (inside it / is no mount point to make private), and
# its /proc is mounted at the root's.
unshare -p -f --kill-child --mount-proc="$SYS/proc" chroot "$SYS" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/home/trader DISPLAY="$DISPLAY" \
  NORVANE_DATA_DIR=/home/trader/data XDG_RUNTIME_DIR=/tmp \
  NORVANE_FUTURES_REST_URL="$CLOSED" NORVANE_SPOT_REST_URL="$CLOSED" API_URL="$CLOSED" \
  NORVANE_FUTURES_WS_URL=ws://127.0.0.1:9 NORVANE_SPOT_WS_URL=ws://127.0.0.1:9 \
  NORVANE_UPDATE_URL="$CLOSED" NORVANE_CONNECTIVITY_PROBE_URL="$CLOSED" \
  NORVANE_IP_ECHO_URL_1="$CLOSED" NORVANE_IP_ECHO_URL_2="$CLOSED" NORVANE_IP_ECHO_URL_3="$CLOSED" \
  timeout 90 /usr/bin/norvane >"$ART/program.log" 2>&1 &
PROGRAM=$!

# The main window with its page drawn, pictured.
seen=0
node "$ROOT/packaging/clean-install-window.mjs" "$ART/installed-main-window.png" || seen=$?
kill "$PROGRAM" 2>/dev/null || true
wait "$PROGRAM" 2>/dev/null || true
[ "$seen" = 0 ] || { tail -20 "$ART/program.log"; fail "the installed program showed no drawn main window"; }
echo "ok   the installed /usr/bin/norvane shows its main window with the page drawn; picture in $ART"
echo "PASS clean-install"
