#!/usr/bin/env bash
# The real program under Xvfb against the fake exchange: symbol precisions and simulated klines
# as the page reads them. Usage: market.sh BUILD_DIR
set -uo pipefail
NAME=market BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
FAKE="$BUILD/fake_exchange"
if [ ! -x "$FAKE" ]; then echo "FAIL $NAME: $FAKE is missing"; exit 1; fi
"$FAKE" >"$TMP/exchange.port" &
FAKE_PID=$!
trap 'kill $FAKE_PID 2>/dev/null; cleanup' EXIT INT TERM
for _ in $(seq 50); do [ -s "$TMP/exchange.port" ] && break; sleep 0.1; done
if [ ! -s "$TMP/exchange.port" ]; then echo "FAIL $NAME: the fake exchange did not start"; exit 1; fi
EXCHANGE="http://127.0.0.1:$(head -1 "$TMP/exchange.port")"
export NORVANE_FUTURES_REST_URL="$EXCHANGE" NORVANE_SPOT_REST_URL="$EXCHANGE" NORVANE_CONNECTIVITY_PROBE_URL="$EXCHANGE"
unset INVOCATION_ID IS_SYSTEMD_SERVICE
run_xvfb 120 "$ROOT/e2e/market.mjs" "$BIN" "$EXCHANGE"
