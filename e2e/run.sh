#!/usr/bin/env bash
# End-to-end runs of the real program under Xvfb.
set -euo pipefail
BUILD=${1:-build}
cd "$(dirname "$0")/.."
shopt -s nullglob
status=0
for t in e2e/tests/*.sh; do
  echo "e2e: $t"
  if ! bash "$t" "$BUILD"; then echo "e2e FAILED: $t"; status=1; fi
done
exit $status
