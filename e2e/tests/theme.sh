#!/usr/bin/env bash
# The real program under Xvfb shows the dark theme: page background and text colours of the
# palette, read from a picture of the main window. Pictures go to BUILD_DIR/e2e-artifacts/theme/.
# Usage: theme.sh BUILD_DIR
set -uo pipefail
NAME=theme BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
# The start-up road's connection test asks the fake; without it the internet pop-up covers the page.
start_fake_exchange --no-sim
ART="$BUILD/e2e-artifacts/theme"
rm -rf "$ART" && mkdir -p "$ART"
run_xvfb 130 "$ROOT/e2e/theme.mjs" "$BIN" "$NORVANE_DATA_DIR" "$ART"
STATUS=$?
echo "note: pictures in $ART"
exit $STATUS
