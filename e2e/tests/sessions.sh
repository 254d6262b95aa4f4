#!/usr/bin/env bash
# Sessions in the real program under Xvfb against the fake account service and the fake exchange,
# signed in through the login dialog: with the login proxy answering 500 the password path either
# opens a session that can trade or says why it cannot; LOG-OUT from the exit dialog leaves no
# session to restore and the exchange commands refused; a window close keeps the remembered login
# and the phone's pairing, and the account service hears isActive false last. Pictures go to
# BUILD_DIR/e2e-artifacts/sessions/. Usage: sessions.sh BUILD_DIR
set -uo pipefail
NAME=sessions BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME
ART="$BUILD/e2e-artifacts/sessions"
rm -rf "$ART" && mkdir -p "$ART"
PASSWORD="pw-$RANDOM-$RANDOM-e2e" API_KEY="e2e-sessions-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"
start_fake_account --user "USR200001:$PASSWORD:trader1" --tokens-out "$TMP/tokens"
start_fake_exchange --no-sim --key "$API_KEY:$API_SECRET"
export NORVANE_LOG="norvane=info"
mkdir -p "$TMP/scratch"
run_xvfb 300 "$ROOT/e2e/sessions.mjs" "$BIN" "$EXCHANGE" "$API_URL" trader1 USR200001 "$PASSWORD" "$API_KEY" "$API_SECRET" "$ART" "$TMP/scratch"
status=$?
for secret in "$PASSWORD" "$API_SECRET" $(cat "$TMP/tokens" 2>/dev/null); do
  if grep -qF -- "$secret" "$TMP/out.log"; then echo "FAIL $NAME: a password, secret or token is in the program's log"; status=1; break; fi
done
echo "note: pictures in $ART"
exit $status
