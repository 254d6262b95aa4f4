#!/usr/bin/env bash
# The orders panel in the real program under Xvfb against the fake account service and the fake
# exchange (its price simulation on): the engine's orders for a ticked asset are listed under the
# fake's ids, the delete dialog removes one from the fake's book, a SELL placed by hand through the
# order dialog stands in the fake's book, a panic delete cancels the SELL nearest the market, and
# the order dialog's news notes read the fake account service's feed. Pictures go to
# BUILD_DIR/e2e-artifacts/orderspanel/.
# Usage: orderspanel.sh BUILD_DIR
set -uo pipefail
NAME=orderspanel BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME
ART="$BUILD/e2e-artifacts/orderspanel"
rm -rf "$ART" && mkdir -p "$ART"
USER_CODE=USR100001 PASSWORD=20260101 API_KEY="e2e-panel-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"

start_fake_account --user "$USER_CODE:$PASSWORD:demouser"
start_fake_exchange --key "$API_KEY:$API_SECRET"
for n in 1 2 3; do export "NORVANE_IP_ECHO_URL_$n=$API_URL/ip"; done
export NORVANE_LOG="norvane=info"

run_xvfb 410 "$ROOT/e2e/orderspanel.mjs" "$BIN" "$EXCHANGE" "$USER_CODE" "$PASSWORD" "$API_KEY" "$API_SECRET" "$ART" "$API_URL"
finish_suite $? "$API_SECRET"
