#!/usr/bin/env bash
# The real program under Xvfb against the fake account service: login through the proxy, the
# vault's keys saved, read back masked and kept over a restart, a signed read with them, private file modes, and a log of
# the whole run that holds none of the password, the tokens or the API secret.
# Usage: vault.sh BUILD_DIR
set -uo pipefail
NAME=vault BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME
PASSWORD="pw-$RANDOM-$RANDOM-e2e" API_KEY="e2e-api-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"

start_fake_account --user "demo:$PASSWORD" --tokens-out "$TMP/tokens"
# The fake exchange knows only the keys the page saves, so a signed read that it answers was
# signed with exactly those keys.
start_fake_exchange --key "$API_KEY:$API_SECRET"
export NORVANE_LOG="norvane=info"

run_xvfb 150 "$ROOT/e2e/vault.mjs" "$BIN" "$PASSWORD" "$API_KEY" "$API_SECRET"
status=$?

store="$HOME/.local/share/NORVANE"
modes=$(stat -c '%a' "$store/norvane_data" "$store/norvane_data/demo_credentials.enc" \
  "$store/norvane_config" "$store/norvane_config/auth_token.enc" 2>&1 | tr '\n' ' ')
if [ "$modes" = "700 600 700 600 " ]; then echo "ok   vault and token files are private"; else
  echo "FAIL vault: file modes are $modes"; status=1; fi

grep -q "perform_api_login_proxy called for user: demo" "$TMP/out.log" || { echo "FAIL vault: the program's log was not captured"; status=1; }
leaks=0
for secret in "$PASSWORD" "$API_SECRET" $(cat "$TMP/tokens" 2>/dev/null); do
  if grep -qF -- "$secret" "$TMP/out.log"; then leaks=$((leaks + 1)); fi
done
if [ "$(wc -l <"$TMP/tokens" 2>/dev/null || echo 0)" -lt 2 ]; then echo "FAIL vault: no tokens were issued"; status=1;
elif [ $leaks -eq 0 ]; then echo "ok   the log holds no password, token or API secret"; else
  echo "FAIL vault: $leaks secrets found in the log"; status=1; fi
[ $status -eq 0 ] && echo "PASS vault"
exit $status
