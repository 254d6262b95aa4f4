#!/usr/bin/env bash
# The engine trades only on what it read, on the market it trades, within the limits the trader
# sees, in the real program under Xvfb against the fake account service and the fake exchange (its
# price simulation on): a newcomer enters the keys after the login on a one-way account; the
# open-order reads answered 500 after a new login; a counter order's three chunks across a reload
# and Timer 2; spot selected for three cycles. Pictures go to BUILD_DIR/e2e-artifacts/enginemarket/.
# Usage: enginemarket.sh BUILD_DIR
set -uo pipefail
NAME=enginemarket BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME XDG_CONFIG_HOME
ART="$BUILD/e2e-artifacts/enginemarket"
rm -rf "$ART" && mkdir -p "$ART"
USER_CODE=USR100057 USER_NAME=marketuser PASSWORD=20260157 API_KEY="e2e-enginemarket-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"

start_fake_account --user "$USER_CODE:$PASSWORD:$USER_NAME"
start_fake_exchange --key "$API_KEY:$API_SECRET"
export NORVANE_LOG="norvane=info"

run_xvfb 960 "$ROOT/e2e/enginemarket.mjs" "$BIN" "$EXCHANGE" "$USER_NAME" "$USER_CODE" "$PASSWORD" "$API_KEY" "$API_SECRET" "$ART"
finish_suite $? "$API_SECRET"
