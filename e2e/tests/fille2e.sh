#!/usr/bin/env bash
# Fills reaching the page in the real program under Xvfb against the fake account service and the
# fake exchange, for a logged-in user with keys in the vault: the page's own account connect, a
# fill pushed at the fake handed to a broker subscriber once as one "orderFilled"; then a smart
# limit order standing in the fake's book, filled by the fake's price simulation, reaching the page.
# Usage: fille2e.sh BUILD_DIR
set -uo pipefail
NAME=fille2e BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME
PASSWORD="pw-$RANDOM-$RANDOM-e2e" API_KEY="e2e-fill-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"

"$BUILD/fake_account" --user "demo:$PASSWORD" >"$TMP/account.port" &
ACCOUNT=$!
"$BUILD/fake_exchange" --no-sim --key "$API_KEY:$API_SECRET" >"$TMP/exchange.port" 2>"$TMP/exchange.log" &
EXCHANGE=$!
trap 'kill $ACCOUNT $EXCHANGE 2>/dev/null; cleanup' EXIT INT TERM
for _ in $(seq 50); do [ -s "$TMP/account.port" ] && [ -s "$TMP/exchange.port" ] && break; sleep 0.1; done
PORT=$(head -1 "$TMP/exchange.port")
[ -n "$PORT" ] && [ -s "$TMP/account.port" ] || { echo "FAIL $NAME: the fakes did not start"; exit 1; }
export API_URL="http://127.0.0.1:$(head -1 "$TMP/account.port")" NORVANE_LOG="norvane=info"
export NORVANE_FUTURES_REST_URL="http://127.0.0.1:$PORT" NORVANE_SPOT_REST_URL="http://127.0.0.1:$PORT"
export NORVANE_FUTURES_WS_URL="ws://127.0.0.1:$PORT" NORVANE_SPOT_WS_URL="ws://127.0.0.1:$PORT"
export NORVANE_CONNECTIVITY_PROBE_URL="http://127.0.0.1:$PORT"

run_xvfb 150 "$ROOT/e2e/fille2e.mjs" "$BIN" "http://127.0.0.1:$PORT" "$PASSWORD" "$API_KEY" "$API_SECRET"
status=$?
if grep -qF -- "$API_SECRET" "$TMP/out.log"; then echo "FAIL $NAME: the API secret is in the program's log"; status=1; fi
exit $status
