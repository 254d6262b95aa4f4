#!/usr/bin/env bash
# The page's market-data store in the real program under Xvfb against the fake_exchange program
# and its price simulation: connectWebSocket fills futuresTickers and the BTC price key.
# Usage: marketdata.sh BUILD_DIR
set -uo pipefail
NAME=marketdata BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
FAKE="$BUILD/fake_exchange"
[ -x "$FAKE" ] || { echo "FAIL $NAME: $FAKE is missing"; exit 1; }
"$FAKE" --port 0 --seed 11 --start-price BTCUSDT=65000 --sim-period-ms 200 >"$TMP/fake.port" 2>"$TMP/fake.log" &
FAKE_PID=$!
trap 'kill $FAKE_PID 2>/dev/null; cleanup' EXIT INT TERM
for _ in $(seq 50); do [ -s "$TMP/fake.port" ] && break; sleep 0.1; done
PORT=$(head -1 "$TMP/fake.port")
[ -n "$PORT" ] || { echo "FAIL $NAME: the fake exchange did not start"; exit 1; }
EXCHANGE="http://127.0.0.1:$PORT"
export NORVANE_FUTURES_REST_URL="$EXCHANGE" NORVANE_SPOT_REST_URL="$EXCHANGE" NORVANE_CONNECTIVITY_PROBE_URL="$EXCHANGE"
export NORVANE_FUTURES_WS_URL="ws://127.0.0.1:$PORT" NORVANE_SPOT_WS_URL="ws://127.0.0.1:$PORT"
unset INVOCATION_ID IS_SYSTEMD_SERVICE
run_xvfb 120 "$ROOT/e2e/marketdata.mjs" "$BIN" "$EXCHANGE"
