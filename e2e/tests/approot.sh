#!/usr/bin/env bash
# The page's start-up road and its way out in the real program under Xvfb against the fakes:
# splash, login dialog, demo login to the desktop frame, window close to exit status 0.
# Pictures go to BUILD_DIR/e2e-artifacts/approot/. Usage: approot.sh BUILD_DIR
set -uo pipefail
NAME=approot BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
ART="$BUILD/e2e-artifacts/approot"
rm -rf "$ART" && mkdir -p "$ART"
PASSWORD="pw-$RANDOM-$RANDOM-e2e"
start_fake_account --user "DEMO:$PASSWORD:demo"
start_fake_exchange --no-sim
mkdir -p "$TMP/scratch"
run_xvfb 180 "$ROOT/e2e/approot.mjs" "$BIN" "$API_URL" "$PASSWORD" "$ART" "$TMP/scratch"
STATUS=$?
echo "note: pictures in $ART"
exit $STATUS
