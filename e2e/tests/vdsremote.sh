#!/usr/bin/env bash
# Remote operation in VDS mode in the real program under Xvfb against the fake account service and
# the fake exchange: the trader signs in through the login dialog, switches to VDS mode and pairs
# the phone (this script, on the account service's sync routes) through the dashboard's dialog.
# The phone's cancel of a working order is acknowledged only after the order has left the fake's
# book (the cancel is held at the fake, and no acknowledgement comes while it is); unknown commands
# are answered as unknown; with the phone away for a minute the state push goes on from the page's
# own state and the fake's request log shows no position or order read.
# Pictures go to BUILD_DIR/e2e-artifacts/vdsremote/. Usage: vdsremote.sh BUILD_DIR
set -uo pipefail
NAME=vdsremote BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME XDG_CONFIG_HOME INVOCATION_ID IS_SYSTEMD_SERVICE
ART="$BUILD/e2e-artifacts/vdsremote"
rm -rf "$ART" && mkdir -p "$ART"
USER_NAME=demo PASSWORD="pw-$RANDOM-$RANDOM-e2e" API_KEY="e2e-vdsremote-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"

start_fake_account --user "DEMO:$PASSWORD:$USER_NAME"
start_fake_exchange --start-price BTCUSDT=95000 --start-price ETHUSDT=3500 --key "$API_KEY:$API_SECRET"
export NORVANE_LOG="norvane=info"

run_xvfb 390 "$ROOT/e2e/vdsremote.mjs" "$BIN" "$API_URL" "$EXCHANGE" "$USER_NAME" "$PASSWORD" "$API_KEY" "$API_SECRET" "$ART"
finish_suite $? "$API_SECRET"
