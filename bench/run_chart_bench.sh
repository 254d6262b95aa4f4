#!/usr/bin/env bash
# The price chart's frame times in the real program under Xvfb against the fake exchange: 1,000
# candles and a live ticker at 10 updates a second (bench/page/chart_frames.mjs). A measurement,
# not a test: it prints its figures and fails only when the run itself could not be made.
# Usage: run_chart_bench.sh BUILD_DIR [SECONDS]
set -uo pipefail
NAME=chartbench BUILD=${1:-build}
SECONDS_MEASURED=${2:-10}
source "$(dirname "$0")/../e2e/lib.sh"
start_fake_exchange --seed 7 --start-price BTCUSDT=65000 --sim-period-ms 200
unset INVOCATION_ID IS_SYSTEMD_SERVICE
echo "== price chart: 1,000 candles, live ticker at 10/s (Xvfb) =="
run_xvfb $((SECONDS_MEASURED + 120)) "$ROOT/bench/page/chart_frames.mjs" "$BIN" "$EXCHANGE" "$SECONDS_MEASURED"
