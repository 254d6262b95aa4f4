#!/usr/bin/env bash
# The JavaScript clients' signed-GET benchmark: starts BUILD/fake_exchange on 127.0.0.1, installs
# the pinned clients into bench/js/node_modules (npm ci) and runs bench/js/signed_get_bench.mjs
# against it. Builds nothing.
#   bench/run_js_bench.sh BUILD_DIR
set -euo pipefail
build_dir=$(realpath "${1:?usage: run_js_bench.sh BUILD_DIR}")
here=$(cd "$(dirname "$0")" && pwd)
key=js-bench-key-5d02
secret=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')

port_file=$(mktemp)
"$build_dir/fake_exchange" --key "$key:$secret" >"$port_file" &
fake_pid=$!
trap 'kill "$fake_pid" 2>/dev/null; wait "$fake_pid" 2>/dev/null; rm -f "$port_file"' EXIT
for _ in $(seq 50); do
  [ -s "$port_file" ] && break
  kill -0 "$fake_pid" 2>/dev/null || { echo "run_js_bench: fake_exchange did not start" >&2; exit 1; }
  sleep 0.1
done
port=$(head -n1 "$port_file")
[ -n "$port" ] || { echo "run_js_bench: fake_exchange printed no port" >&2; exit 1; }

cd "$here/js"
npm ci --no-audit --no-fund --loglevel=error
node signed_get_bench.mjs "$port" "$key" "$secret"
