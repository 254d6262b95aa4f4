#!/usr/bin/env bash
# The real program under Xvfb against the fake exchange: symbol precisions and simulated klines
# as the page reads them. Usage: market.sh BUILD_DIR
set -uo pipefail
NAME=market BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
start_fake_exchange
unset INVOCATION_ID IS_SYSTEMD_SERVICE
run_xvfb 120 "$ROOT/e2e/market.mjs" "$BIN" "$EXCHANGE"
