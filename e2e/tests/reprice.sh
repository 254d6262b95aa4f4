#!/usr/bin/env bash
# Timer 2 re-pricing the far order after a 2 % move, in the real program under Xvfb against the
# fake account service and the fake exchange: the engine keeps a buy and a sell on BTCUSDT about
# 2 % from the held market; the fake's price moves up 2 %, one Timer 2 cycle cancels the far buy
# (answered CANCELED) and only then posts one buy at the moved market's price, the sell stays.
# Pictures go to BUILD_DIR/e2e-artifacts/reprice/.
# Usage: reprice.sh BUILD_DIR
set -uo pipefail
NAME=reprice BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME
ART="$BUILD/e2e-artifacts/reprice"
rm -rf "$ART" && mkdir -p "$ART"
USER_CODE=USR100001 PASSWORD=20260101 API_KEY="e2e-reprice-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"

start_fake_account --user "$USER_CODE:$PASSWORD:demouser"
start_fake_exchange --start-price BTCUSDT=95000 --key "$API_KEY:$API_SECRET"
export NORVANE_LOG="norvane=info"

run_xvfb 360 "$ROOT/e2e/reprice.mjs" "$BIN" "$EXCHANGE" "$USER_CODE" "$PASSWORD" "$API_KEY" "$API_SECRET" "$ART"
finish_suite $? "$API_SECRET"
