#!/usr/bin/env bash
# The signal toaster in the real program under Xvfb against the fakes: a raised opportunity signal
# shows its toast with the live price and the trader's two pending BUYs as one group, pictured
# and checked not blank; the group's cancel button cancels exactly its closest order at the fake.
# Pictures go to BUILD_DIR/e2e-artifacts/toaster/. Usage: toaster.sh BUILD_DIR
set -uo pipefail
NAME=toaster BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME XDG_CONFIG_HOME INVOCATION_ID IS_SYSTEMD_SERVICE
ART="$BUILD/e2e-artifacts/toaster"
rm -rf "$ART" && mkdir -p "$ART"
USER_NAME=demo PASSWORD="pw-$RANDOM-$RANDOM-e2e" API_KEY="e2e-toaster-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"

start_fake_account --user "DEMO:$PASSWORD:$USER_NAME"
start_fake_exchange --start-price BTCUSDT=95000 --start-price ETHUSDT=3500 --key "$API_KEY:$API_SECRET"

run_xvfb 240 "$ROOT/e2e/toaster.mjs" "$BIN" "$EXCHANGE" "$USER_NAME" "$PASSWORD" "$API_KEY" "$API_SECRET" "$ART"
finish_suite $? "$API_SECRET"
