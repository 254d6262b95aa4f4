#!/usr/bin/env bash
# Paper mode never reaches the exchange, and an order whose answer was lost is found by its client
# order id, in the real program under Xvfb against the fake account service and the fake exchange:
# with paper mode on, the panic, take-profit, report and phone actions leave the fake's request log
# without an order, cancel or position-mode request; an order held at the fake past the native
# request limit stands once, found by its client order id. Pictures go to
# BUILD_DIR/e2e-artifacts/enginepaper/. Usage: enginepaper.sh BUILD_DIR
set -uo pipefail
NAME=enginepaper BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME XDG_CONFIG_HOME
ART="$BUILD/e2e-artifacts/enginepaper"
rm -rf "$ART" && mkdir -p "$ART"
USER_CODE=USR100058 USER_NAME=paperuser PASSWORD=20260158 API_KEY="e2e-enginepaper-key" API_SECRET="e2e-secret-$RANDOM$RANDOM"

start_fake_account --user "$USER_CODE:$PASSWORD:$USER_NAME"
start_fake_exchange --key "$API_KEY:$API_SECRET"
export NORVANE_LOG="norvane=info"

run_xvfb 660 "$ROOT/e2e/enginepaper.mjs" "$BIN" "$EXCHANGE" "$USER_NAME" "$USER_CODE" "$PASSWORD" "$API_KEY" "$API_SECRET" "$ART"
finish_suite $? "$API_SECRET"
