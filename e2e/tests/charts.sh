#!/usr/bin/env bash
# The real program under Xvfb against the fake exchange: the multi-chart grid on the dashboard
# draws the fake's candles with a working order's price line, and expands one chart. Pictures go
# to BUILD_DIR/e2e-artifacts/charts/. Usage: charts.sh BUILD_DIR
set -uo pipefail
NAME=charts BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
start_fake_exchange --seed 7 --start-price BTCUSDT=65000 --sim-period-ms 200
ART="$BUILD/e2e-artifacts/charts"
rm -rf "$ART" && mkdir -p "$ART"
unset INVOCATION_ID IS_SYSTEMD_SERVICE
run_xvfb 150 "$ROOT/e2e/charts.mjs" "$BIN" "$EXCHANGE" "$ART"
STATUS=$?
echo "note: pictures in $ART"
exit $STATUS
