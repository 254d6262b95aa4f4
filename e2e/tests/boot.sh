#!/usr/bin/env bash
# The real program under Xvfb: the splash window mid-progress, the main window after the
# hand-over, the first-run screen on a fresh data directory and not on the next start.
# Pictures go to BUILD_DIR/e2e-artifacts/boot/. Usage: boot.sh BUILD_DIR
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
BIN="$BUILD/norvane"
ART="$BUILD/e2e-artifacts/boot"

for need in "$BIN" /usr/bin/WebKitWebDriver; do
  if [ ! -x "$need" ]; then echo "FAIL boot: $need is missing"; exit 1; fi
done
for tool in xvfb-run xwd xwininfo; do
  command -v "$tool" >/dev/null || { echo "FAIL boot: $tool is missing"; exit 1; }
done

TMP=$(mktemp -d /tmp/norvane-e2e.XXXXXX)
PGID=""
cleanup() {
  if [ -n "$PGID" ]; then kill -TERM -- "-$PGID" 2>/dev/null; sleep 0.5; kill -KILL -- "-$PGID" 2>/dev/null; fi
  rm -rf "$TMP"
}
trap cleanup EXIT INT TERM

rm -rf "$ART" && mkdir -p "$ART"
export NORVANE_DATA_DIR="$TMP/data" HOME="$TMP/home" XDG_RUNTIME_DIR="$TMP/run"
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# Own process group, so that the driver, the program and its web processes all go at the end.
setsid timeout --kill-after=5 120 \
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  node "$ROOT/e2e/boot.mjs" "$BIN" "$NORVANE_DATA_DIR" "$ART" >"$TMP/out.log" 2>&1 &
PID=$!
PGID=$PID
wait "$PID"
STATUS=$?
grep -E '^(ok  |FAIL|PASS|note)' "$TMP/out.log" || true
if [ $STATUS -ne 0 ]; then
  echo "--- log ---"; tail -40 "$TMP/out.log"
  grep -q '^FAIL boot' "$TMP/out.log" || echo "FAIL boot (exit status $STATUS)"
fi
echo "note: pictures in $ART"
exit $STATUS
