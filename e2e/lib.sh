# Shared set-up of the end-to-end scripts; source it after setting NAME and BUILD.
# Gives ROOT, BUILD (absolute), BIN, TMP (removed at the end), a throw-away home, data and
# runtime directory, and run_xvfb, which runs a node script under Xvfb in its own process group
# so that the driver, the program and its web processes all go at the end.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
BIN="$BUILD/norvane"

for need in "$BIN" /usr/bin/WebKitWebDriver; do
  if [ ! -x "$need" ]; then echo "FAIL $NAME: $need is missing"; exit 1; fi
done
for tool in xvfb-run xwd xwininfo node; do
  command -v "$tool" >/dev/null || { echo "FAIL $NAME: $tool is missing"; exit 1; }
done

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

# run_xvfb SECONDS SCRIPT.mjs ARGS...: the script's result lines, its log tail on failure;
# answers the script's exit status.
run_xvfb() {
  local limit=$1 script=$2
  shift 2
  setsid timeout --kill-after=5 "$limit" \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" node "$script" "$@" >"$TMP/out.log" 2>&1 &
  local pid=$!
  PGID=$pid
  wait "$pid"
  local status=$?
  grep -E '^(ok  |FAIL|PASS|note)' "$TMP/out.log" || true
  if [ $status -ne 0 ]; then
    echo "--- log ---"; tail -40 "$TMP/out.log"
    grep -q "^FAIL $NAME" "$TMP/out.log" || echo "FAIL $NAME (exit status $status)"
  fi
  return $status
}
