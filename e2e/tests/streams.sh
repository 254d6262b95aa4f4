#!/usr/bin/env bash
# The market stream in the real program under Xvfb against the fake_exchange program and its
# price simulation. Usage: streams.sh BUILD_DIR
set -uo pipefail
NAME=streams BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
start_fake_exchange --port 0 --seed 7 --start-price BTCUSDT=65000 --sim-period-ms 250
run_xvfb 120 "$ROOT/e2e/streams.mjs" "$BIN" "$EXCHANGE"
