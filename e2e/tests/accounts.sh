#!/usr/bin/env bash
# The real program under Xvfb: the login dialog logs a user of the fake account service in;
# the page's storage holds no session token and the program's log no password or token.
# Pictures go to BUILD_DIR/e2e-artifacts/accounts/.
# Usage: accounts.sh BUILD_DIR
set -uo pipefail
NAME=accounts BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME
ART="$BUILD/e2e-artifacts/accounts"
rm -rf "$ART" && mkdir -p "$ART"
PASSWORD="$(printf '%08d' $((RANDOM * RANDOM % 100000000)))"
start_fake_account --user "USR100001:$PASSWORD:trader1" --tokens-out "$TMP/tokens"
# The public-address look-up asks the fake too, never the outside.
for n in 1 2 3; do export "NORVANE_IP_ECHO_URL_$n=$API_URL/ip"; done
# No exchange in this suite: its addresses stay on loopback, where nothing answers.
export NORVANE_FUTURES_REST_URL="http://127.0.0.1:1" NORVANE_SPOT_REST_URL="http://127.0.0.1:1"
export NORVANE_FUTURES_WS_URL="ws://127.0.0.1:1" NORVANE_SPOT_WS_URL="ws://127.0.0.1:1"
export NORVANE_CONNECTIVITY_PROBE_URL="http://127.0.0.1:1"
export NORVANE_LOG="norvane=info"
run_xvfb 150 "$ROOT/e2e/accounts.mjs" "$BIN" trader1 "$PASSWORD" "$ART"
finish_suite $? "$PASSWORD"
