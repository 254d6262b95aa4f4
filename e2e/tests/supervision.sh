#!/usr/bin/env bash
# The page's supervision in the real program under Xvfb against the fake account service and the
# fake exchange: the account stream dropped at the fake is shown disconnected and reconnected; an
# order answered 418 bans the page's exchange calls until the ban is over. The picture with the
# ban notice goes to BUILD_DIR/e2e-artifacts/supervision/. Usage: supervision.sh BUILD_DIR
set -uo pipefail
NAME=supervision BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME
ART="$BUILD/e2e-artifacts/supervision"
rm -rf "$ART" && mkdir -p "$ART"
PASSWORD="pw-$RANDOM-$RANDOM-e2e" API_KEY="e2e-supervision-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"

start_fake_account --user "demo:$PASSWORD"
start_fake_exchange --no-sim --key "$API_KEY:$API_SECRET"
export NORVANE_LOG="norvane=info"

run_xvfb 240 "$ROOT/e2e/supervision.mjs" "$BIN" "$EXCHANGE" "$PASSWORD" "$API_KEY" "$API_SECRET" "$ART"
finish_suite $? "$API_SECRET"
