#!/usr/bin/env bash
# The Debian package made from this build: its name, its dependencies (every library the program
# links belongs to a package it depends on), its files, the desktop entry and the service unit as
# their validators see them, and the unpacked program started from the menu entry and as the unit
# starts it, each showing its main window. Nothing is installed on this machine: the package is
# unpacked into a scratch root. Pictures go to BUILD_DIR/e2e-artifacts/install/.
# Usage: install.sh BUILD_DIR
# The checks are texts that expect() evaluates, so their variables stay unexpanded until then.
# shellcheck disable=SC2016,SC2034
set -uo pipefail
NAME=install BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
ART="$BUILD/e2e-artifacts/install"
rm -rf "$ART" && mkdir -p "$ART"
STATUS=0
ok() { echo "ok   $1"; }
bad() { echo "FAIL $NAME: $1"; STATUS=1; }
expect() { if eval "$2"; then ok "$1"; else bad "$1"; fi; }
for tool in cpack dpkg-deb readelf; do
  command -v "$tool" >/dev/null || { echo "FAIL $NAME: $tool is missing"; exit 1; }
done

# 1. The package, from the build's own program (as `make package` makes it, into a folder of its own).
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
if ! cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$TMP/pkg" >"$TMP/cpack.log" 2>&1; then
  tail -20 "$TMP/cpack.log"; bad "cpack made no package"; finish_suite 1
fi
DEB="$TMP/pkg/norvane_${VERSION}_amd64.deb"
expect "the package is norvane_${VERSION}_amd64.deb" '[ -f "$DEB" ] && [ "$(ls "$TMP"/pkg/*.deb | wc -l)" -eq 1 ]'
[ -f "$DEB" ] || finish_suite 1
cp "$DEB" "$ART/"
dpkg-deb -I "$DEB" >"$ART/control.txt"
expect "its control names the package, version and architecture" \
  '[ "$(dpkg-deb -f "$DEB" Package Version Architecture | tr "\n" " ")" = "Package: norvane Version: $VERSION Architecture: amd64 " ]'

# 2. Depends: the run-time packages the program needs by name, and the package of every library
# the program links directly.
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
has_dep() { tr ',' '\n' <<<"$DEPENDS" | sed 's/^ *//; s/[ (].*//' | grep -qx -- "$1"; }
for pkg in libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libssl3 libbrotli1 libcrypt1 procps; do
  expect "Depends names $pkg" 'has_dep "$pkg"'
done
for prefix in libspdlog libxlsxwriter; do
  expect "Depends names a $prefix run-time package" 'tr "," "\n" <<<"$DEPENDS" | grep -q "^ *$prefix[0-9]"'
done
unlinked=""
for lib in $(readelf -d "$BIN" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  path=$(ldd "$BIN" | awk -v l="$lib" '$1 == l { print $3 }')
  owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -1 | cut -d: -f1)
  [ -n "$owner" ] || owner=$(dpkg -S "$path" 2>/dev/null | head -1 | cut -d: -f1)
  # The package of the library, or a name it provides (libspdlog1.10 provides libspdlog1.10-fmt9).
  found=""
  if [ -n "$owner" ]; then
    for name in "$owner" $(dpkg-query -W -f='${Provides}' "$owner" 2>/dev/null | tr ',' '\n' | sed 's/^ *//; s/[ (].*//'); do
      has_dep "$name" && found=$name
    done
  fi
  [ -n "$found" ] || unlinked="$unlinked $lib(${owner:-no package})"
done
expect "every library the program links comes from a package it depends on" '[ -z "$unlinked" ] || { echo "  missing:$unlinked"; false; }'

# apt takes the package as it is and finds every dependency (a simulated install changes nothing).
if command -v apt-get >/dev/null; then
  expect "apt-get would install it with its dependencies" \
    'apt-get -s -q install "$DEB" >"$TMP/apt.log" 2>&1 && grep -q "^Inst norvane " "$TMP/apt.log" || { tail -20 "$TMP/apt.log"; false; }'
fi

# 3. The files.
dpkg-deb -c "$DEB" >"$TMP/listing"
awk '{ print $6 }' "$TMP/listing" >"$TMP/files"
for f in ./usr/bin/norvane ./usr/share/applications/norvane.desktop ./usr/lib/systemd/user/norvane.service \
  ./usr/share/icons/hicolor/32x32/apps/norvane.png ./usr/share/icons/hicolor/128x128/apps/norvane.png; do
  expect "the package holds $f" 'grep -qx -- "$f" "$TMP/files"'
done
expect "the program is installed executable" 'grep -q "^-rwxr-xr-x .* ./usr/bin/norvane$" "$TMP/listing"'
ROOTFS="$TMP/root"
dpkg-deb -x "$DEB" "$ROOTFS" || { bad "dpkg-deb -x failed"; finish_suite 1; }
# An icon of each size is a PNG of that size (the width and height words of its header).
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }'; }
for size in 32x32 128x128; do
  expect "the $size icon is a $size picture" '[ "$(png_size "$ROOTFS/usr/share/icons/hicolor/$size/apps/norvane.png")" = "$size" ]'
done

# 4. The validators on the packaged files.
DESKTOP="$ROOTFS/usr/share/applications/norvane.desktop"
UNIT="$ROOTFS/usr/lib/systemd/user/norvane.service"
if command -v desktop-file-validate >/dev/null; then
  expect "desktop-file-validate accepts the menu entry" 'desktop-file-validate "$DESKTOP" >"$TMP/dfv.log" 2>&1 || { cat "$TMP/dfv.log"; false; }'
else
  echo "note: desktop-file-validate is not installed here (desktop-file-utils); the menu entry is not validated"
fi
expect "the menu entry starts the program and names its icon" 'grep -qx "Exec=norvane" "$DESKTOP" && grep -qx "Icon=norvane" "$DESKTOP"'
if command -v systemd-analyze >/dev/null && command -v unshare >/dev/null; then
  # The unit names /usr/bin/norvane, which verify checks: the unpacked /usr/bin is laid over this
  # machine's in a mount namespace of the check's own, which ends with it.
  verify() {
    unshare -m --propagation private sh -c 'mount -t overlay overlay -o "lowerdir=$1/usr/bin:/usr/bin" /usr/bin &&
      systemd-analyze --user verify --man=no --generators=no "$2"' sh "$ROOTFS" "$UNIT" >"$TMP/verify.log" 2>&1
  }
  # verify answers success over keys it ignores and values it cannot read: it must say nothing.
  expect "systemd-analyze verify accepts the user unit, without a word" \
    '{ verify && [ ! -s "$TMP/verify.log" ]; } || { cat "$TMP/verify.log"; false; }'
else
  echo "note: systemd-analyze or unshare is missing here; the unit is not verified"
fi

# 5. The unpacked program, started as the menu entry and as the unit start it, with the fakes on
# loopback for the exchange and the account service, so that its start finds them.
start_fake_exchange --no-sim
start_fake_account
mkdir -p "$TMP/cwd"
run_xvfb 200 "$ROOT/e2e/install.mjs" "$ROOTFS" "$ART" "$TMP/cwd" || STATUS=1
finish_suite $STATUS
