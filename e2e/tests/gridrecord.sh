#!/usr/bin/env bash
# Grid sessions and the trader's record in the real program under Xvfb against the fake account
# service and the fake exchange: a futures and a spot session in the account-service document, a
# market switch, a spot session created from the form and a futures price move leave every
# session in the document once; with the grid-session load at login answered 500 a new session is
# refused and the document stays as it was; a symbol added on the control panel is still listed
# after a restart and shows in the sidebar from start-up, a removed one stays away; an xlsx export
# to a folder picked in the save dialog (answered with xdotool) lands there and is read back. Pictures go
# to BUILD_DIR/e2e-artifacts/gridrecord/. Usage: gridrecord.sh BUILD_DIR
set -uo pipefail
NAME=gridrecord BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME XDG_CONFIG_HOME
command -v xdotool >/dev/null || { echo "FAIL $NAME: xdotool is missing"; exit 1; }
ART="$BUILD/e2e-artifacts/gridrecord"
rm -rf "$ART" && mkdir -p "$ART"
PASSWORD="20260101" API_KEY="e2e-gridrecord-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"
# The folder the trader picks in the save dialog: outside the download folder.
PICKED="$HOME/picked-$RANDOM"
mkdir -p "$PICKED" "$HOME/Downloads"

start_fake_account --user "USR100001:$PASSWORD:demouser" --tokens-out "$TMP/tokens"
# The price moves only by the frames the suite pushes through the fake's control interface.
start_fake_exchange --no-sim --key "$API_KEY:$API_SECRET"
export NORVANE_LOG="norvane=info"

run_xvfb 360 "$ROOT/e2e/gridrecord.mjs" "$BIN" "$EXCHANGE" "$API_URL" demouser "$PASSWORD" "$API_KEY" "$API_SECRET" \
  "$PICKED" "$ART"
status=$?
if grep -qF -- "$API_SECRET" "$TMP/out.log"; then echo "FAIL $NAME: the API secret is in the program's log"; status=1; fi
leaks=0
for secret in $(cat "$TMP/tokens" 2>/dev/null); do
  if grep -qF -- "$secret" "$TMP/out.log"; then leaks=$((leaks + 1)); fi
done
if [ $leaks -eq 0 ]; then echo "ok   the log holds no token"; else
  echo "FAIL $NAME: $leaks tokens found in the log"; status=1; fi
echo "note: pictures in $ART"
[ $status -eq 0 ] && echo "PASS $NAME"
exit $status
