#!/usr/bin/env bash
# The account stream in the real program under Xvfb against the fake_exchange program, with the
# user logged in through the fake account service and keys stored in the vault: connect, a fill
# pushed through the fake's control interface reaches the page and the native fill listener, stop
# closes the listen key at the fake; the whole run's log holds no whole listen key.
# Usage: accstream.sh BUILD_DIR
set -uo pipefail
NAME=accstream BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME
PASSWORD="pw-$RANDOM-$RANDOM-e2e" API_KEY="e2e-stream-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"

start_fake_account --user "demo:$PASSWORD"
start_fake_exchange --no-sim --key "$API_KEY:$API_SECRET"
export NORVANE_LOG="norvane=info"

run_xvfb 150 "$ROOT/e2e/accstream.mjs" "$BIN" "$EXCHANGE" "$PASSWORD" "$API_KEY" "$API_SECRET"
status=$?

grep -q "connect_account_websocket called for user: demo" "$TMP/out.log" || { echo "FAIL $NAME: the program's log was not captured"; status=1; }
keys=$(curl -s "$EXCHANGE/__fake/user-streams/keys" | grep -o '"listenKey":"[A-Za-z0-9]*"' | cut -d'"' -f4)
if [ -z "$keys" ]; then echo "FAIL $NAME: the fake issued no listen key"; status=1; else
  leaks=0
  for key in $keys; do grep -qF -- "$key" <(grep -v '"url"' "$TMP/out.log") && leaks=$((leaks + 1)); done
  if [ $leaks -eq 0 ]; then echo "ok   the log holds no whole listen key"; else
    echo "FAIL $NAME: $leaks listen keys found in the log"; status=1; fi
fi
[ $status -eq 0 ] && echo "PASS $NAME"
exit $status
