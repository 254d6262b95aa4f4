#!/usr/bin/env bash
# Remote operation in the real program under Xvfb against the fake account service and the fake
# exchange: the VDS window (400 x 750, not resizable, centred), its state file written in the
# configuration directory and read back, and a phone client speaking the account service's sync
# routes that pairs, reads the pushed state and sends a "create order" that stands in the fake's
# book, while a command carrying another user's code changes nothing; the assets panel follows
# its own mini-ticker stream.
# Pictures go to BUILD_DIR/e2e-artifacts/vds/. Usage: vds.sh BUILD_DIR
set -uo pipefail
NAME=vds BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME XDG_CONFIG_HOME INVOCATION_ID IS_SYSTEMD_SERVICE
ART="$BUILD/e2e-artifacts/vds"
rm -rf "$ART" && mkdir -p "$ART"
PASSWORD="pw-$RANDOM-$RANDOM-e2e" API_KEY="e2e-vds-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"
start_fake_account --user "demo:$PASSWORD:trader1"
start_fake_exchange --no-sim --key "$API_KEY:$API_SECRET"
export NORVANE_LOG="norvane=info"
run_xvfb 270 "$ROOT/e2e/vds.mjs" "$BIN" "$API_URL" "$EXCHANGE" "$PASSWORD" "$API_KEY" "$API_SECRET" "$HOME/.config" "$ART"
status=$?
echo "note: pictures in $ART"
[ $status -eq 0 ] && echo "PASS vds"
exit $status
