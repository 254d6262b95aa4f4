#!/usr/bin/env bash
# End-to-end runs of the real program under Xvfb. Each test runs in a PID namespace of its own
# where one can be made: a GUI start of the program kills every other process named "norvane",
# and inside the namespace it sees only the copies of its own test.
set -euo pipefail
BUILD=${1:-build}
cd "$(dirname "$0")/.."
shopt -s nullglob
isolate=()
if unshare -p -f --mount-proc true 2>/dev/null; then
  isolate=(unshare -p -f --mount-proc --)
else
  echo "note: no PID namespace here; the tests share the machine's process list"
fi
status=0
for t in e2e/tests/*.sh; do
  echo "e2e: $t"
  if ! "${isolate[@]}" bash "$t" "$BUILD"; then echo "e2e FAILED: $t"; status=1; fi
done
exit $status
