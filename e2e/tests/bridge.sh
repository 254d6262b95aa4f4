#!/usr/bin/env bash
# The real program under Xvfb, driven by WebKitWebDriver: page origin, secure context, command
# round trip and exact error texts, events, store, refused operations. Usage: bridge.sh BUILD_DIR
set -uo pipefail
NAME=bridge BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
run_xvfb 120 "$ROOT/e2e/bridge.mjs" "$BIN"
