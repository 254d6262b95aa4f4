#!/usr/bin/env bash
# The real program under Xvfb: a per-user setting written through the web part's HybridStorage
# is in that user's settings file and reads back after a restart. Usage: settings.sh BUILD_DIR
set -uo pipefail
NAME=settings BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
run_xvfb 120 "$ROOT/e2e/settings.mjs" "$BIN" "$NORVANE_DATA_DIR"
