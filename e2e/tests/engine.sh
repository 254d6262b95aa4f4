#!/usr/bin/env bash
# The automatic order engine in the real program under Xvfb against the fake account service and
# the fake exchange (its price simulation on): the demo user with keys in the vault, two assets
# close-tracked; the engine keeps one buy and one sell limit per asset in the fake's book and puts
# back what is cancelled, only for tracked assets, and sends nothing during a ban. Pictures go to BUILD_DIR/e2e-artifacts/engine/.
# Usage: engine.sh BUILD_DIR
set -uo pipefail
NAME=engine BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME
ART="$BUILD/e2e-artifacts/engine"
rm -rf "$ART" && mkdir -p "$ART"
USER_CODE=USR100001 PASSWORD=20260101 API_KEY="e2e-engine-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"

start_fake_account --user "$USER_CODE:$PASSWORD:demouser"
start_fake_exchange --key "$API_KEY:$API_SECRET"
for n in 1 2 3; do export "NORVANE_IP_ECHO_URL_$n=$API_URL/ip"; done
export NORVANE_LOG="norvane=info"

run_xvfb 490 "$ROOT/e2e/engine.mjs" "$BIN" "$EXCHANGE" "$USER_CODE" "$PASSWORD" "$API_KEY" "$API_SECRET" "$ART"
finish_suite $? "$API_SECRET"
