#!/usr/bin/env bash
# The real program under Xvfb: the splash window mid-progress, the main window after the
# hand-over, the first-run screen on a fresh data directory and not on the next start.
# Pictures go to BUILD_DIR/e2e-artifacts/boot/. Usage: boot.sh BUILD_DIR
set -uo pipefail
NAME=boot BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
ART="$BUILD/e2e-artifacts/boot"
rm -rf "$ART" && mkdir -p "$ART"
run_xvfb 120 "$ROOT/e2e/boot.mjs" "$BIN" "$NORVANE_DATA_DIR" "$ART"
STATUS=$?
echo "note: pictures in $ART"
exit $STATUS
