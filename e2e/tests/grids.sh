#!/usr/bin/env bash
# Grid sessions in the real program under Xvfb against the fake account service and the fake
# exchange: a session created from the form on BTCUSDT follows the fake's ticker frames, its grid
# position changes at the crossings, and it is loaded back after a restart.
# Pictures go to BUILD_DIR/e2e-artifacts/grids/.
# Usage: grids.sh BUILD_DIR
set -uo pipefail
NAME=grids BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME
ART="$BUILD/e2e-artifacts/grids"
rm -rf "$ART" && mkdir -p "$ART"
PASSWORD="20260101"
start_fake_account --user "USR100001:$PASSWORD:demouser" --tokens-out "$TMP/tokens"
for n in 1 2 3; do export "NORVANE_IP_ECHO_URL_$n=$API_URL/ip"; done
# The price moves only by the frames the suite pushes through the fake's control interface.
start_fake_exchange --no-sim
export NORVANE_LOG="norvane=info"
run_xvfb 220 "$ROOT/e2e/grids.mjs" "$BIN" "$EXCHANGE" "$API_URL" demouser "$PASSWORD" "$ART"
finish_suite $?
