#!/usr/bin/env bash
# The control panel in the real program under Xvfb against the fake account service and the fake
# exchange: a few market orders fill at the fake, the panel's refresh shows them with the right
# totals, the export writes a workbook under the download folder (read back), a path outside it
# is refused, the account status report shows the fills and their figures, and pictures of the
# panel and the report are saved and checked not blank.
# Usage: history.sh BUILD_DIR
set -uo pipefail
NAME=history BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME XDG_CONFIG_HOME
PASSWORD="pw-$RANDOM-$RANDOM-e2e" API_KEY="e2e-history-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"
ARTEFACTS=${NORVANE_E2E_ARTEFACTS:-$BUILD/e2e-artefacts}
mkdir -p "$ARTEFACTS" "$HOME/Downloads/reports"

start_fake_account --user "demo:$PASSWORD"
start_fake_exchange --no-sim --key "$API_KEY:$API_SECRET"
export NORVANE_LOG="norvane=info"

run_xvfb 150 "$ROOT/e2e/history.mjs" "$BIN" "$EXCHANGE" "$PASSWORD" "$API_KEY" "$API_SECRET" "$HOME/Downloads" "$ARTEFACTS"
finish_suite $? "$API_SECRET"
