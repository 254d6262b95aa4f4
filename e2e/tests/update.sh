#!/usr/bin/env bash
# The version flow in the real program under Xvfb against the fake account service, which also
# stands in for the update location: at start-up a newer version is found and, with no user
# logged in yet, the update runs by itself. An installer whose signature does not verify is
# deleted and never started, and the program keeps running with the error shown; a signed one
# is started and the program ends its own way. Pictures go to BUILD_DIR/e2e-artifacts/update/.
# Usage: update.sh BUILD_DIR
set -uo pipefail
NAME=update BUILD=${1:-build}
source "$(dirname "$0")/../lib.sh"
unset XDG_DATA_HOME
ART="$BUILD/e2e-artifacts/update"
rm -rf "$ART" && mkdir -p "$ART" "$TMP/scratch" "$TMP/good" "$TMP/bad" "$TMP/tmpdir"
command -v openssl >/dev/null || { echo "FAIL $NAME: openssl is missing"; exit 1; }
VERSION=9.99.0
INSTALLER="NORVANE_${VERSION}_amd64.AppImage"
MARK="$TMP/scratch/installer.ran"
openssl genpkey -algorithm ED25519 -out "$TMP/update.key" 2>/dev/null
openssl pkey -in "$TMP/update.key" -pubout -out "$TMP/update.pub" 2>/dev/null
openssl genpkey -algorithm ED25519 -out "$TMP/other.key" 2>/dev/null
for d in good bad; do
  printf '#!/bin/sh\necho "%s" >"%s"\n' "$d" "$MARK" >"$TMP/$d/$INSTALLER"
done
openssl pkeyutl -sign -rawin -inkey "$TMP/update.key" -in "$TMP/good/$INSTALLER" -out "$TMP/good/$INSTALLER.sig"
openssl pkeyutl -sign -rawin -inkey "$TMP/other.key" -in "$TMP/bad/$INSTALLER" -out "$TMP/bad/$INSTALLER.sig"

start_fake_exchange --no-sim
start_fake_account --latest-version "$VERSION" --downloads "$TMP/bad" --download-delay-ms 100
BAD_URL="$API_URL"
start_fake_account --latest-version "$VERSION" --downloads "$TMP/good"
GOOD_URL="$API_URL"
export NORVANE_UPDATE_PUBKEY="$(cat "$TMP/update.pub")" TMPDIR="$TMP/tmpdir" NORVANE_LOG="norvane=info"
run_xvfb 200 "$ROOT/e2e/update.mjs" "$BIN" "$BAD_URL" "$GOOD_URL" "$MARK" "$ART" "$TMP/scratch"
status=$?
# The refused download is deleted; only the started installer stays where it was run from.
if grep -rqs '"bad"' "$TMP/tmpdir"; then echo "FAIL $NAME: the refused installer is still on disk"; status=1
else echo "ok   the refused installer was deleted"; fi
echo "note: pictures in $ART"
exit $status
