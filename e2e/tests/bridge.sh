#!/usr/bin/env bash
# The real program under Xvfb, driven by WebKitWebDriver: page origin, secure context, command
# round trip and exact error texts, events, store, refused operations. Usage: bridge.sh BUILD_DIR
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
BIN="$BUILD/norvane"

for need in "$BIN" /usr/bin/WebKitWebDriver; do
  if [ ! -x "$need" ]; then echo "FAIL bridge: $need is missing"; exit 1; fi
done
command -v xvfb-run >/dev/null || { echo "FAIL bridge: xvfb-run is missing"; exit 1; }

TMP=$(mktemp -d /tmp/norvane-e2e.XXXXXX)
PGID=""
cleanup() {
  if [ -n "$PGID" ]; then kill -TERM -- "-$PGID" 2>/dev/null; sleep 0.5; kill -KILL -- "-$PGID" 2>/dev/null; fi
  rm -rf "$TMP"
}
trap cleanup EXIT INT TERM

export NORVANE_DATA_DIR="$TMP/data" HOME="$TMP/home" XDG_RUNTIME_DIR="$TMP/run"
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# Own process group, so that the driver, the program and its web processes all go at the end.
setsid timeout --kill-after=5 120 \
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" node "$ROOT/e2e/bridge.mjs" "$BIN" >"$TMP/out.log" 2>&1 &
PID=$!
PGID=$PID
wait "$PID"
STATUS=$?
PGID_RUN=$PGID
cat "$TMP/out.log" | grep -v '^$' | grep -E '^(ok  |FAIL|PASS|note)' || true
if [ $STATUS -ne 0 ]; then
  echo "--- log ---"; tail -40 "$TMP/out.log"
  grep -q '^FAIL bridge' "$TMP/out.log" || echo "FAIL bridge (exit status $STATUS)"
fi
PGID=$PGID_RUN
exit $STATUS
