#!/usr/bin/env bash
# The application core under Xvfb: splash then main window, one copy after a second GUI start,
# the system and window commands, the hand-over of a later start, exit_app with status 0.
# GUI starts kill every other process named "norvane", so this runs only in a PID namespace of
# its own (e2e/run.sh makes one). Usage: appcore.sh BUILD_DIR
set -uo pipefail
NAME=appcore BUILD=${1:-build}
if [ "$$" != 1 ]; then
  echo "FAIL appcore: needs a PID namespace of its own (run it through e2e/run.sh as root)"
  exit 1
fi
source "$(dirname "$0")/../lib.sh"
unset INVOCATION_ID IS_SYSTEMD_SERVICE
run_xvfb 200 "$ROOT/e2e/appcore.mjs" "$BIN" "$TMP"
