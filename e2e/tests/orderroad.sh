#!/usr/bin/env bash
# The web part's order road in the real program under Xvfb against the fake account service and
# the fake exchange: a manual safePostOrder stands in the fake's book, the same call in paper
# mode reaches nothing there, and modifyOrReplaceOrder leaves one order at the new price, also
# when the fake refuses the amend. Usage: orderroad.sh BUILD_DIR
set -uo pipefail
NAME=orderroad BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME INVOCATION_ID IS_SYSTEMD_SERVICE
PASSWORD="pw-$RANDOM-$RANDOM-e2e" API_KEY="e2e-order-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"
for fake in fake_account fake_exchange; do
  [ -x "$BUILD/$fake" ] || { echo "FAIL $NAME: $BUILD/$fake is missing"; exit 1; }
done
"$BUILD/fake_account" --user "demo:$PASSWORD" >"$TMP/account.port" &
ACCOUNT=$!
"$BUILD/fake_exchange" --no-sim --key "$API_KEY:$API_SECRET" >"$TMP/exchange.port" &
EXCHANGE_PID=$!
trap 'kill $ACCOUNT $EXCHANGE_PID 2>/dev/null; cleanup' EXIT INT TERM
for _ in $(seq 50); do [ -s "$TMP/account.port" ] && [ -s "$TMP/exchange.port" ] && break; sleep 0.1; done
if [ ! -s "$TMP/account.port" ] || [ ! -s "$TMP/exchange.port" ]; then echo "FAIL $NAME: the fakes did not start"; exit 1; fi
EXCHANGE="http://127.0.0.1:$(head -1 "$TMP/exchange.port")"
export API_URL="http://127.0.0.1:$(head -1 "$TMP/account.port")"
export NORVANE_FUTURES_REST_URL="$EXCHANGE" NORVANE_SPOT_REST_URL="$EXCHANGE" NORVANE_CONNECTIVITY_PROBE_URL="$EXCHANGE"
run_xvfb 150 "$ROOT/e2e/orderroad.mjs" "$BIN" "$EXCHANGE" "$PASSWORD" "$API_KEY" "$API_SECRET"
