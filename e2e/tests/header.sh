#!/usr/bin/env bash
# The main window's controls in the real program under Xvfb against the fakes: header toolbar
# and sidebar after a login, the request badge rising and the ban shown after a 418, the
# language switch, and a settings value that survives a restart.
# Pictures go to BUILD_DIR/e2e-artifacts/header/. Usage: header.sh BUILD_DIR
set -uo pipefail
NAME=header BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
ART="$BUILD/e2e-artifacts/header"
rm -rf "$ART" && mkdir -p "$ART"
USER_CODE=USR100001
PASSWORD=20260101
start_fake_account --user "$USER_CODE:$PASSWORD:demouser"
# The public-address look-up asks the fake too (it has no such route: no address), never the outside.
for n in 1 2 3; do export "NORVANE_IP_ECHO_URL_$n=$API_URL/ip"; done
start_fake_exchange --no-sim
run_xvfb 200 "$ROOT/e2e/header.mjs" "$BIN" "$API_URL" "$EXCHANGE" "$USER_CODE" "$PASSWORD" "$ART"
STATUS=$?
echo "note: pictures in $ART"
exit $STATUS
