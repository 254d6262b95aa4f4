#!/usr/bin/env bash
# The real program under Xvfb: the reader window against a loopback news page and translation
# service, the header chart against the fake exchange, and the on-chain page against the fake
# account service's on-chain sources, with its PDF report. Pictures go to
# BUILD_DIR/e2e-artifacts/marketviews/. Usage: marketviews.sh BUILD_DIR
set -uo pipefail
NAME=marketviews BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
start_fake_exchange --seed 7 --start-price BTCUSDT=65000 --sim-period-ms 200
start_fake_account
# The PDF report goes to the download folder.
mkdir -p "$HOME/Downloads"
ART="$BUILD/e2e-artifacts/marketviews"
rm -rf "$ART" && mkdir -p "$ART"
unset INVOCATION_ID IS_SYSTEMD_SERVICE
run_xvfb 250 "$ROOT/e2e/marketviews.mjs" "$BIN" "$EXCHANGE" "$ART" "$TMP/out.log" "$API_URL"
STATUS=$?
echo "note: pictures in $ART"
exit $STATUS
