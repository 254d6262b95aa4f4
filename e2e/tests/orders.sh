#!/usr/bin/env bash
# Orders in the real program under Xvfb against the fake account service and the fake exchange:
# the logged-in user's smart limit order stands in the fake's book rounded to the symbol's grid,
# and the panic closes empty the book and flatten the positions, answering their counts.
# Usage: orders.sh BUILD_DIR
set -uo pipefail
NAME=orders BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME
PASSWORD="pw-$RANDOM-$RANDOM-e2e" API_KEY="e2e-orders-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"

"$BUILD/fake_account" --user "demo:$PASSWORD" >"$TMP/account.port" &
ACCOUNT=$!
"$BUILD/fake_exchange" --key "$API_KEY:$API_SECRET" --no-sim >"$TMP/exchange.port" 2>"$TMP/exchange.log" &
EXCHANGE=$!
trap 'kill $ACCOUNT $EXCHANGE 2>/dev/null; cleanup' EXIT INT TERM
for _ in $(seq 50); do [ -s "$TMP/account.port" ] && [ -s "$TMP/exchange.port" ] && break; sleep 0.1; done
[ -s "$TMP/exchange.port" ] || { echo "FAIL $NAME: the fake exchange did not start"; exit 1; }
export API_URL="http://127.0.0.1:$(head -1 "$TMP/account.port")" NORVANE_LOG="norvane=info"
export NORVANE_FUTURES_REST_URL="http://127.0.0.1:$(head -1 "$TMP/exchange.port")"
export NORVANE_SPOT_REST_URL="$NORVANE_FUTURES_REST_URL"

run_xvfb 150 "$ROOT/e2e/orders.mjs" "$BIN" "$PASSWORD" "$API_KEY" "$API_SECRET" "$NORVANE_FUTURES_REST_URL"
status=$?
if grep -qF -- "$API_SECRET" "$TMP/out.log"; then echo "FAIL $NAME: the API secret is in the program's log"; status=1; fi
exit $status
