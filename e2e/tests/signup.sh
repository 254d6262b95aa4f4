#!/usr/bin/env bash
# The account road of a new trader in the real program under Xvfb against the fakes: register
# through the legal texts and the credentials form, type the exchange keys, see the account
# stream connect, log out and in again, restart and log in without typing the keys again.
# Pictures go to BUILD_DIR/e2e-artifacts/signup/. Usage: signup.sh BUILD_DIR
set -uo pipefail
NAME=signup BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME
ART="$BUILD/e2e-artifacts/signup"
rm -rf "$ART" && mkdir -p "$ART" "$TMP/scratch"
USER_NAME="trader$((RANDOM % 9000 + 1000))"
PASSWORD="$(printf '%08d' $((RANDOM * RANDOM % 100000000)))"
API_KEY="e2e-signup-key-$RANDOM" API_SECRET="e2e-signup-secret-$RANDOM$RANDOM"
start_fake_account --tokens-out "$TMP/tokens"
start_fake_exchange --no-sim --key "$API_KEY:$API_SECRET"
export NORVANE_LOG="norvane=info"
run_xvfb 330 "$ROOT/e2e/signup.mjs" "$BIN" "$API_URL" "$USER_NAME" "$PASSWORD" "$API_KEY" "$API_SECRET" "$ART" "$TMP/scratch"
finish_suite $? "$PASSWORD" "$API_SECRET"
