#!/usr/bin/env bash
# A fill turned into the next orders, in the real program under Xvfb against the fake account
# service and the fake exchange: the engine keeps a buy and a sell on BTCUSDT, the fake fills the
# resting buy; the page hears the fill once, and the fake's book and request log then show one
# answer to it, not two. The fake's BTCUSDT price is there from the start, to be held still by the
# run. Pictures go to BUILD_DIR/e2e-artifacts/fillcycle/.
# Usage: fillcycle.sh BUILD_DIR
set -uo pipefail
NAME=fillcycle BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME
ART="$BUILD/e2e-artifacts/fillcycle"
rm -rf "$ART" && mkdir -p "$ART"
USER_CODE=USR100001 PASSWORD=20260101 API_KEY="e2e-fillcycle-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"

start_fake_account --user "$USER_CODE:$PASSWORD:demouser"
start_fake_exchange --start-price BTCUSDT=95000 --key "$API_KEY:$API_SECRET"
for n in 1 2 3; do export "NORVANE_IP_ECHO_URL_$n=$API_URL/ip"; done
export NORVANE_LOG="norvane=info"

run_xvfb 300 "$ROOT/e2e/fillcycle.mjs" "$BIN" "$EXCHANGE" "$USER_CODE" "$PASSWORD" "$API_KEY" "$API_SECRET" "$ART"
finish_suite $? "$API_SECRET"
