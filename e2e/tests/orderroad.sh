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
start_fake_account --user "demo:$PASSWORD"
start_fake_exchange --no-sim --key "$API_KEY:$API_SECRET"
run_xvfb 150 "$ROOT/e2e/orderroad.mjs" "$BIN" "$EXCHANGE" "$PASSWORD" "$API_KEY" "$API_SECRET"
