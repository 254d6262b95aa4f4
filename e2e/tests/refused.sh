#!/usr/bin/env bash
# The price chart's refused-price pop-up and its "Force Apply", in the real program under Xvfb
# against the fake account service and the fake exchange: the trader signs in through the login
# dialog with BTCUSDT close-tracked and the aging-order price check on; a refused buy price shows
# on the BTCUSDT chart, the fake fills part of the standing BUY, and "Force Apply" re-posts only
# what is left at the pop-up's price; a dismissed pop-up sends nothing; a grid session made with
# the sessions form and started by a move of the fake's price has its levels drawn on the chart
# beside a refused-price pop-up (the page reaches the fake account service at $API_URL, handed to
# the script). The fake's book and request log are the evidence. Pictures (1280x800 and 1920x1080) go to
# BUILD_DIR/e2e-artifacts/refused/. Usage: refused.sh BUILD_DIR
set -uo pipefail
NAME=refused BUILD=${1:-build}
# A screen that holds the largest window size the suite pictures.
export XVFB_SCREEN=1920x1200x24
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME
ART="$BUILD/e2e-artifacts/refused"
rm -rf "$ART" && mkdir -p "$ART"
USER_NAME=demo PASSWORD="pw-$RANDOM-$RANDOM-e2e" API_KEY="e2e-refused-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"

start_fake_account --user "DEMO:$PASSWORD:$USER_NAME"
start_fake_exchange --start-price BTCUSDT=95000 --key "$API_KEY:$API_SECRET"
export NORVANE_LOG="norvane=info"

run_xvfb 300 "$ROOT/e2e/refused.mjs" "$BIN" "$EXCHANGE" "$API_URL" "$USER_NAME" "$PASSWORD" "$API_KEY" "$API_SECRET" "$ART"
finish_suite $? "$API_SECRET"
