#!/usr/bin/env bash
# Development start: the web dev server on 127.0.0.1:1420 (the window configuration's devUrl)
# and, beside it, a development build of the program that loads its pages from there, so page
# edits show without rebuilding the program. Ends both when the program ends or on Ctrl-C.
# Usage: scripts/dev.sh [BUILD_DIR [PROGRAM ARGS...]]   (default build-dev, configured with
# NORVANE_DEV_BUILD=ON)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build-dev}
[ $# -gt 0 ] && shift
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac

if [ ! -d "$ROOT/web/node_modules" ]; then (cd "$ROOT/web" && npm ci); fi
# The program embeds the built pages too, so they must exist before its first build.
[ -f "$ROOT/web/dist/index.html" ] || (cd "$ROOT/web" && npm run build)
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVANE_DEV_BUILD=ON >/dev/null
cmake --build "$BUILD" --target norvane

(cd "$ROOT/web" && exec npx vite --host 127.0.0.1 --port 1420 --strictPort) &
VITE=$!
trap 'kill "$VITE" 2>/dev/null || true' EXIT INT TERM
for _ in $(seq 100); do
  curl -fsS -o /dev/null http://127.0.0.1:1420/ 2>/dev/null && break
  sleep 0.1
done
curl -fsS -o /dev/null http://127.0.0.1:1420/ || { echo "dev server did not start on 127.0.0.1:1420" >&2; exit 1; }
NORVANE_DEV_SERVER=1 "$BUILD/norvane" "$@"
