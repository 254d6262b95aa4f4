#!/usr/bin/env bash
# Hostile sweep of every command from the page of the real program under Xvfb, with the
# exchange and account addresses on the fakes and every other outside address on an unused
# loopback port; the whole log must hold neither the key nor the secret set first.
# Usage: sweep.sh BUILD_DIR
set -uo pipefail
NAME=sweep BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME INVOCATION_ID IS_SYSTEMD_SERVICE
API_KEY="e2eSweepKey$RANDOM$RANDOM" API_SECRET="e2eSweepSecret$RANDOM$RANDOM$RANDOM"

DEMO_PASSWORD="pw-$RANDOM-$RANDOM"
start_fake_exchange
start_fake_account --user "demo:$DEMO_PASSWORD"
# The hostile-values block logs in as demo and reads the fake's request log.
export SWEEP_DEMO_PASSWORD="$DEMO_PASSWORD" SWEEP_EXCHANGE="$EXCHANGE"
# Port 9 (discard) has no listener here: calls to it are refused at once.
UNUSED="http://127.0.0.1:9"
export NORVANE_FUTURES_WS_URL="ws://127.0.0.1:9" NORVANE_SPOT_WS_URL="ws://127.0.0.1:9" NORVANE_UPDATE_URL="$UNUSED" \
  NORVANE_IP_ECHO_URL_1="$UNUSED" NORVANE_IP_ECHO_URL_2="$UNUSED" NORVANE_IP_ECHO_URL_3="$UNUSED" \
  NORVANE_LOG="norvane=debug"
# open_url and open_browser_url hand addresses to xdg-open: a stand-in that opens nothing and
# notes each start in a file the driver counts.
export SWEEP_LAUNCHES="$TMP/launches"
mkdir -p "$TMP/bin" && printf '#!/bin/sh\necho "$1" >>"%s"\n' "$SWEEP_LAUNCHES" >"$TMP/bin/xdg-open" \
  && chmod +x "$TMP/bin/xdg-open"
export PATH="$TMP/bin:$PATH"

run_xvfb 900 "$ROOT/e2e/sweep.mjs" "$BIN" "$ROOT/src/dispatch/command_table.cpp" "$API_KEY" "$API_SECRET"
status=$?
cp "$TMP/out.log" "$BUILD/e2e-sweep.log"
grep -q "log_message\|failed:" "$TMP/out.log" || { echo "FAIL sweep: the program's log was not captured"; status=1; }
# The program's own lines only: the driver's result lines name what it found.
grep -vE '^(ok  |FAIL|PASS|note)' "$TMP/out.log" >"$TMP/program.log"
for secret in "$API_KEY" "$API_SECRET"; do
  if grep -qF -- "$secret" "$TMP/program.log"; then echo "FAIL sweep: a log line holds the key or secret:"
    grep -F -- "$secret" "$TMP/program.log" | cut -c1-300 | head -5; status=1; fi
done
# ---- hostile values block: logged values stay short and a one-letter password blanks nothing ----
long_lines=$(awk 'length($0) > 32768' "$TMP/program.log" | wc -l)
if [ "$long_lines" -ne 0 ]; then echo "FAIL sweep: $long_lines log lines are longer than 32 KB"; status=1
else echo "ok   no log line is longer than 32 KB"; fi
if grep -qF "sweep redaction probe: perform_api_login_proxy" "$TMP/program.log"; then
  echo "ok   a one-letter password blanks nothing in later lines"
else echo "FAIL sweep: the redaction probe line was changed or is missing"; status=1; fi
if grep -qF "…(1048576 bytes)" "$TMP/program.log"; then echo "ok   a logged 1 MB value is cut with its length noted"
else echo "FAIL sweep: no logged 1 MB value shows its cut"; status=1; fi
written=$(find "$TMP" -iname '*OTHER999*' | head -3)
if [ -n "$written" ]; then echo "FAIL sweep: a key save for another user wrote $written"; status=1
else echo "ok   no key file was written for another user"; fi
# ---- end of the hostile values block ----
[ $status -eq 0 ] && echo "ok   the log holds neither the key nor the secret" && echo "PASS sweep"
exit $status
