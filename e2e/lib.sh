# Shared set-up of the end-to-end scripts; source it after setting NAME and BUILD.
# Gives ROOT, BUILD (absolute), BIN, TMP (removed at the end), a throw-away home, data and
# runtime directory, run_xvfb, which runs a node script under Xvfb in its own process group
# so that the driver, the program and its web processes all go at the end, and start_fake_exchange
# and start_fake_account, which start the fakes (ended with the rest) and point the program at them.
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
FAKE_PIDS=()
cleanup() {
  if [ -n "$PGID" ]; then kill -TERM -- "-$PGID" 2>/dev/null; sleep 0.5; kill -KILL -- "-$PGID" 2>/dev/null; fi
  [ ${#FAKE_PIDS[@]} -eq 0 ] || kill "${FAKE_PIDS[@]}" 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT INT TERM

export NORVANE_DATA_DIR="$TMP/data" HOME="$TMP/home" XDG_RUNTIME_DIR="$TMP/run"
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# Every outside address of the program on a closed loopback port until a fake takes it over, so
# no run ever reaches beyond this machine (the IP echo services, the update server, and the
# exchange and account service of a suite that starts no fake for them).
CLOSED="http://127.0.0.1:9"
export NORVANE_FUTURES_REST_URL="$CLOSED" NORVANE_SPOT_REST_URL="$CLOSED" API_URL="$CLOSED"
export NORVANE_FUTURES_WS_URL="ws://127.0.0.1:9" NORVANE_SPOT_WS_URL="ws://127.0.0.1:9"
export NORVANE_UPDATE_URL="$CLOSED" NORVANE_CONNECTIVITY_PROBE_URL="$CLOSED"
export NORVANE_IP_ECHO_URL_1="$CLOSED" NORVANE_IP_ECHO_URL_2="$CLOSED" NORVANE_IP_ECHO_URL_3="$CLOSED"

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

# start_fake FILE PROGRAM ARGS...: starts $BUILD/PROGRAM with ARGS and waits for the port it prints
# first, in $TMP/FILE.port; ends the script when none comes.
start_fake() {
  local file=$1 program=$2
  shift 2
  [ -x "$BUILD/$program" ] || { echo "FAIL $NAME: $BUILD/$program is missing"; exit 1; }
  "$BUILD/$program" "$@" >"$TMP/$file.port" &
  FAKE_PIDS+=($!)
  for _ in $(seq 50); do [ -s "$TMP/$file.port" ] && break; sleep 0.1; done
  [ -s "$TMP/$file.port" ] || { echo "FAIL $NAME: the $program did not start"; exit 1; }
}

# start_fake_exchange ARGS...: the fake exchange with ARGS, and the program's exchange addresses
# (REST, websocket and connectivity probe of both markets) on it. Gives EXCHANGE_PORT and
# EXCHANGE, its http base.
start_fake_exchange() {
  start_fake exchange fake_exchange "$@"
  EXCHANGE_PORT=$(head -1 "$TMP/exchange.port")
  EXCHANGE="http://127.0.0.1:$EXCHANGE_PORT"
  export NORVANE_FUTURES_REST_URL="$EXCHANGE" NORVANE_SPOT_REST_URL="$EXCHANGE" NORVANE_CONNECTIVITY_PROBE_URL="$EXCHANGE"
  export NORVANE_FUTURES_WS_URL="ws://127.0.0.1:$EXCHANGE_PORT" NORVANE_SPOT_WS_URL="ws://127.0.0.1:$EXCHANGE_PORT"
}

# start_fake_account ARGS...: the fake account service with ARGS, and the program's API_URL on it.
start_fake_account() {
  start_fake account fake_account "$@"
  export API_URL="http://127.0.0.1:$(head -1 "$TMP/account.port")"
  # The fake account service answers the public-address look-up too.
  export NORVANE_IP_ECHO_URL_1="$API_URL/ip" NORVANE_IP_ECHO_URL_2="$API_URL/ip" NORVANE_IP_ECHO_URL_3="$API_URL/ip"
}
