#!/usr/bin/env bash
# Orders in the real program under Xvfb against the fake account service and the fake exchange:
# the logged-in user's smart limit order stands in the fake's book rounded to the symbol's grid,
# and the panic closes empty the book and flatten the positions, answering their counts.
# Usage: orders.sh BUILD_DIR
set -uo pipefail
NAME=orders BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME
PASSWORD="pw-$RANDOM-$RANDOM-e2e" API_KEY="e2e-orders-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"

start_fake_account --user "demo:$PASSWORD"
start_fake_exchange --key "$API_KEY:$API_SECRET" --no-sim
export NORVANE_LOG="norvane=info"

run_xvfb 150 "$ROOT/e2e/orders.mjs" "$BIN" "$PASSWORD" "$API_KEY" "$API_SECRET" "$EXCHANGE"
finish_suite $? "$API_SECRET"
