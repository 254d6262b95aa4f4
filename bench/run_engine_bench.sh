#!/usr/bin/env bash
# The engine's 30-second check in the real program under Xvfb: 50 close-tracked assets with a
# warm open-order cache (bench/page/engine_cycle.mjs). A measurement, not a test: it prints its
# figures and fails only when the run itself could not be made.
# Usage: run_engine_bench.sh BUILD_DIR [ASSETS] [ROUNDS]
set -uo pipefail
NAME=enginebench BUILD=${1:-build}
source "$(dirname "$0")/../e2e/lib.sh"
start_fake_exchange --no-sim
unset INVOCATION_ID IS_SYSTEMD_SERVICE
echo "== engine check: ${2:-50} assets, warm cache (Xvfb) =="
run_xvfb 240 "$ROOT/bench/page/engine_cycle.mjs" "$BIN" "${2:-50}" "${3:-40}"
status=$?
grep '"bench":"engine_cycle"' "$TMP/out.log" || true
exit $status
