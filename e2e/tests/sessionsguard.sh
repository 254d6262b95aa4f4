#!/usr/bin/env bash
# What a session may do, in the real program under Xvfb against the fake account service: signed
# in through the login dialog, a plain e-mail goes to the user's own address only (another address
# is refused and nothing reaches the service's mail route), and after the session ends to no one;
# a profile update for another user code is refused before any request; the reader window saves
# no file an outside page offers. Pictures go to BUILD_DIR/e2e-artifacts/sessionsguard/.
# Usage: sessionsguard.sh BUILD_DIR
set -uo pipefail
NAME=sessionsguard BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME
ART="$BUILD/e2e-artifacts/sessionsguard"
rm -rf "$ART" && mkdir -p "$ART"
PASSWORD="pw-$RANDOM-$RANDOM-e2e" OTHER_PASSWORD="pw-$RANDOM-$RANDOM-other"

start_fake_account --user "DEMO:$PASSWORD:demo" --user "OTHER1:$OTHER_PASSWORD:other1"
start_fake_exchange --no-sim
export NORVANE_LOG="norvane=info"

run_xvfb 240 "$ROOT/e2e/sessionsguard.mjs" "$BIN" "$API_URL" "$PASSWORD" "$ART"
status=$?
if grep -qF -- "$PASSWORD" "$TMP/out.log"; then echo "FAIL $NAME: the password is in the program's log"; status=1; fi
echo "note: pictures in $ART"
exit $status
