#!/usr/bin/env bash
# The program as it is assembled, in the real window under Xvfb against the fake account service
# and the fake exchange: sign-in through the login dialog and the start-up dialog's requests, the
# market stream's symbols, the account stream dropped and restored, the header's refresh, Timer 2
# taking a new period, the staged return after a 418 ban, and the phone's delete in VDS mode.
# Pictures, and the run's log when it holds no secret, go to BUILD_DIR/e2e-artifacts/assembly/. Usage: assembly.sh BUILD_DIR
set -uo pipefail
NAME=assembly BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME XDG_CONFIG_HOME INVOCATION_ID IS_SYSTEMD_SERVICE
ART="$BUILD/e2e-artifacts/assembly"
rm -rf "$ART" && mkdir -p "$ART"
PASSWORD="pw-$RANDOM-$RANDOM-e2e" API_KEY="e2e-assembly-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"
start_fake_account --user "DEMO:$PASSWORD:trader1" --tokens-out "$TMP/tokens"
# The stream's subscriptions are what is checked; the fake pushes no prices of its own.
start_fake_exchange --no-sim --key "$API_KEY:$API_SECRET"
export NORVANE_LOG="norvane=info"
run_xvfb 620 "$ROOT/e2e/assembly.mjs" "$BIN" "$EXCHANGE" "$API_URL" trader1 "$PASSWORD" "$API_KEY" "$API_SECRET" "$ART"
status=$?
leaks=0
for secret in "$API_SECRET" $(cat "$TMP/tokens" 2>/dev/null); do
  if grep -qF -- "$secret" "$TMP/out.log"; then leaks=$((leaks + 1)); fi
done
if [ $leaks -eq 0 ]; then echo "ok   the log holds neither the API secret nor a token"; cp "$TMP/out.log" "$ART/run.log"; else
  echo "FAIL $NAME: $leaks secrets found in the log"; status=1; fi
echo "note: pictures in $ART"
exit $status
