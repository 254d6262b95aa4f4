#!/usr/bin/env bash
# A partly filled order and the counter orders around it, in the real program under Xvfb against
# the fake account service and the fake exchange: the trader signs in through the login dialog,
# BTCUSDT and ETHUSDT are ticked with the automatic orders on; the fake fills part of the BTCUSDT
# sell, then the whole buy, and the trader cancels the partly filled sell. The fake's book and
# request log show that nothing was cancelled to make room and that the sell's filled part got its
# counter order. Pictures go to BUILD_DIR/e2e-artifacts/enginefills/.
# Usage: enginefills.sh BUILD_DIR
set -uo pipefail
NAME=enginefills BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME
ART="$BUILD/e2e-artifacts/enginefills"
rm -rf "$ART" && mkdir -p "$ART"
USER_NAME=demo PASSWORD="pw-$RANDOM-$RANDOM-e2e" API_KEY="e2e-enginefills-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"

start_fake_account --user "DEMO:$PASSWORD:$USER_NAME"
start_fake_exchange --start-price BTCUSDT=95000 --start-price ETHUSDT=3500 --key "$API_KEY:$API_SECRET"
export NORVANE_LOG="norvane=info"

run_xvfb 300 "$ROOT/e2e/enginefills.mjs" "$BIN" "$EXCHANGE" "$USER_NAME" "$PASSWORD" "$API_KEY" "$API_SECRET" "$ART"
finish_suite $? "$API_SECRET"
