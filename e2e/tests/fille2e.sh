#!/usr/bin/env bash
# Fills reaching the page in the real program under Xvfb against the fake account service and the
# fake exchange, for a logged-in user with keys in the vault: the page's own account connect, a
# fill pushed at the fake handed to a broker subscriber once as one "orderFilled"; then a smart
# limit order standing in the fake's book, filled by the fake's price simulation, reaching the page.
# Usage: fille2e.sh BUILD_DIR
set -uo pipefail
NAME=fille2e BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME
PASSWORD="pw-$RANDOM-$RANDOM-e2e" API_KEY="e2e-fill-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"

start_fake_account --user "demo:$PASSWORD"
start_fake_exchange --no-sim --key "$API_KEY:$API_SECRET"
export NORVANE_LOG="norvane=info"

run_xvfb 150 "$ROOT/e2e/fille2e.mjs" "$BIN" "$EXCHANGE" "$PASSWORD" "$API_KEY" "$API_SECRET"
finish_suite $? "$API_SECRET"
