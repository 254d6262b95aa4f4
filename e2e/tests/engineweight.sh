#!/usr/bin/env bash
# The request weight of a ten-minute trading session with ten futures assets ticked and the
# automatic orders on, in the real program under Xvfb against the fake account service and the
# fake exchange (its prices held still): the used weight the fake reports stays under half its
# limit in every minute, and no trade read of the same symbol and window goes out twice within a
# minute. Pictures go to BUILD_DIR/e2e-artifacts/engineweight/.
# Usage: engineweight.sh BUILD_DIR
set -uo pipefail
NAME=engineweight BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME
ART="$BUILD/e2e-artifacts/engineweight"
rm -rf "$ART" && mkdir -p "$ART"
USER_NAME=demo PASSWORD="pw-$RANDOM-$RANDOM-e2e" API_KEY="e2e-engineweight-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"

start_fake_account --user "DEMO:$PASSWORD:$USER_NAME"
# Three futures symbols beside the fake's seven, for ten assets.
start_fake_exchange --symbol ADAUSDT=0.7:0.0001:1 --symbol LTCUSDT=90:0.01:0.001 --symbol LINKUSDT=15:0.001:0.01 \
  --key "$API_KEY:$API_SECRET"
export NORVANE_LOG="norvane=info"

run_xvfb 780 "$ROOT/e2e/engineweight.mjs" "$BIN" "$EXCHANGE" "$USER_NAME" "$PASSWORD" "$API_KEY" "$API_SECRET" "$ART"
status=$?
# The program's own log beside the pictures, for reading the run's requests afterwards.
cp "$TMP/out.log" "$ART/run.log" 2>/dev/null || true
# On a failure, the account stream's connections and the fills heard, for the repeats' notes.
[ $status -eq 0 ] || grep -aE "Account WebSocket (connection|disconnected)|FILLED|PARTIALLY_FILLED" "$TMP/out.log" | tail -30
finish_suite $status "$API_SECRET"
