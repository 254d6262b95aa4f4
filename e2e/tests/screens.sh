#!/usr/bin/env bash
# The screens a trader sees at 1280x800, 1366x768 and 1920x1080 in the real program under Xvfb
# against the fakes: pictures of the dashboard, the settings, credentials, order and grid dialogs,
# the asset pop-up, the on-chain and opportunity pages and the VDS window, checked not blank; no
# two named panels overlap and no toast lies over a header button.
# Pictures go to BUILD_DIR/e2e-artifacts/screens/. Usage: screens.sh BUILD_DIR
set -uo pipefail
NAME=screens BUILD=${1:-build}
# A screen that holds the largest window size the suite tries.
export XVFB_SCREEN=1920x1200x24
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME XDG_CONFIG_HOME INVOCATION_ID IS_SYSTEMD_SERVICE
ART="$BUILD/e2e-artifacts/screens"
rm -rf "$ART" && mkdir -p "$ART"
USER_NAME=demo PASSWORD="pw-$RANDOM-$RANDOM-e2e" API_KEY="e2e-screens-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"

start_fake_account --user "DEMO:$PASSWORD:$USER_NAME"
start_fake_exchange --start-price BTCUSDT=95000 --start-price ETHUSDT=3500 --key "$API_KEY:$API_SECRET"

run_xvfb 360 "$ROOT/e2e/screens.mjs" "$BIN" "$EXCHANGE" "$USER_NAME" "$PASSWORD" "$API_KEY" "$API_SECRET" "$ART"
finish_suite $? "$API_SECRET"
