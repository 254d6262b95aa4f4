#!/usr/bin/env bash
# The page's market-data store in the real program under Xvfb against the fake_exchange program
# and its price simulation: connectWebSocket fills futuresTickers and the BTC price key.
# Usage: marketdata.sh BUILD_DIR
set -uo pipefail
NAME=marketdata BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
start_fake_exchange --port 0 --seed 11 --start-price BTCUSDT=65000 --sim-period-ms 200
unset INVOCATION_ID IS_SYSTEMD_SERVICE
run_xvfb 120 "$ROOT/e2e/marketdata.mjs" "$BIN" "$EXCHANGE"
