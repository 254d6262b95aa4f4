# Shared set-up of the end-to-end scripts; source it after setting NAME and BUILD.
# Gives ROOT, BUILD (absolute), BIN, TMP (removed at the end), a throw-away home, data and
# runtime directory, run_xvfb, which runs a node script on the suite's own Xvfb in its own process
# group so that the driver, the program and its web processes all go at the end, and start_fake_exchange
# and start_fake_account, which start the fakes (ended with the rest) and point the program at them.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
BIN="$BUILD/norvane"

for need in "$BIN" /usr/bin/WebKitWebDriver; do
  if [ ! -x "$need" ]; then echo "FAIL $NAME: $need is missing"; exit 1; fi
done
for tool in Xvfb xauth xwd xwininfo node; do
  command -v "$tool" >/dev/null || { echo "FAIL $NAME: $tool is missing"; exit 1; }
done

TMP=$(mktemp -d /tmp/norvane-e2e.XXXXXX)
PGID=""
FAKE_PIDS=()
XVFB_PID=""
# The display server is ended with TERM and waited for, so that it takes its lock file and socket
# with it: a suite runs as the first process of a PID namespace of its own, whose end kills what is
# left with SIGKILL, and a killed Xvfb leaves its lock behind for every later suite to step over.
stop_xvfb() {
  [ -n "$XVFB_PID" ] || return 0
  kill -TERM "$XVFB_PID" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$XVFB_PID" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$XVFB_PID" 2>/dev/null
  wait "$XVFB_PID" 2>/dev/null
  XVFB_PID=""
}
cleanup() {
  if [ -n "$PGID" ]; then kill -TERM -- "-$PGID" 2>/dev/null; sleep 0.5; kill -KILL -- "-$PGID" 2>/dev/null; fi
  [ ${#FAKE_PIDS[@]} -eq 0 ] || kill "${FAKE_PIDS[@]}" 2>/dev/null
  stop_xvfb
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

# start_xvfb: the suite's own display server, on the first display number from :99 that has no
# lock or socket, under a fresh cookie; ready once Xvfb has written its number to -displayfd and a
# client has been seen to connect, else the next number is tried (ten tries). It never resets:
# a client that connects while the server resets after its last client left may be refused.
# Sets DISPLAY and XAUTHORITY. The screen is 1280x1024 unless XVFB_SCREEN (WIDTHxHEIGHTxDEPTH) says otherwise.
start_xvfb() {
  [ -z "$XVFB_PID" ] || return 0
  export XAUTHORITY="$TMP/Xauthority"
  local try n=99
  for try in $(seq 10); do
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    : >"$XAUTHORITY"
    xauth -q -f "$XAUTHORITY" add ":$n" . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
    : >"$TMP/xvfb.display"
    Xvfb ":$n" -screen 0 "${XVFB_SCREEN:-1280x1024x24}" -nolisten tcp -noreset -auth "$XAUTHORITY" \
      -displayfd 3 3>"$TMP/xvfb.display" >>"$TMP/xvfb.log" 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 100); do
      [ -s "$TMP/xvfb.display" ] && break
      kill -0 "$XVFB_PID" 2>/dev/null || break
      sleep 0.05
    done
    if [ -s "$TMP/xvfb.display" ] && DISPLAY=":$n" timeout 10 xwininfo -root >/dev/null 2>&1; then
      export DISPLAY=":$n"
      return 0
    fi
    stop_xvfb
    n=$((n + 1))
  done
  echo "FAIL $NAME: no display server would start (try $try)"
  tail -5 "$TMP/xvfb.log"
  exit 1
}

# run_xvfb SECONDS SCRIPT.mjs ARGS...: the script's result lines, its log tail on failure;
# answers the script's exit status.
run_xvfb() {
  local limit=$1 script=$2
  shift 2
  start_xvfb
  setsid timeout --kill-after=5 "$limit" node "$script" "$@" >"$TMP/out.log" 2>&1 &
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

# finish_suite STATUS SECRET...: ends a suite: fails it when the program's log holds one of the
# SECRETs or a token the fake account service wrote (--tokens-out "$TMP/tokens"), notes where the
# pictures are (ART), says PASS when all went well, and exits with the status.
finish_suite() {
  local status=$1 leaks=0 secret
  shift
  for secret in "$@" $(cat "$TMP/tokens" 2>/dev/null); do
    if [ -n "$secret" ] && grep -qF -- "$secret" "$TMP/out.log"; then leaks=$((leaks + 1)); fi
  done
  if [ $leaks -eq 0 ]; then echo "ok   the program's log holds no secret of this run"; else
    echo "FAIL $NAME: $leaks secrets found in the program's log"; status=1; fi
  [ -z "${ART:-}" ] || echo "note: pictures in $ART"
  [ $status -ne 0 ] || echo "PASS $NAME"
  exit $status
}
