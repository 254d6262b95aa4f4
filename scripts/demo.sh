#!/usr/bin/env bash
# Starts the fake exchange and the fake account service on loopback and the program pointed at
# them, so the program can be seen working without an exchange account. Ends both fakes on exit.
set -euo pipefail
BUILD=${1:-build}
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

start_fake() {  # name, output file
  "./$BUILD/$1" "${@:3}" >"$2" &
  pids+=($!)
  for _ in $(seq 50); do
    [[ -s $2 ]] && return 0
    sleep 0.1
  done
  echo "demo: $1 did not start" >&2
  exit 1
}

start_fake fake_exchange "$tmp/exchange.port" --key demo-key:demo-secret
start_fake fake_account "$tmp/account.port" --user demo:demo-password
ex="http://127.0.0.1:$(head -1 "$tmp/exchange.port")"
acc="http://127.0.0.1:$(head -1 "$tmp/account.port")"
echo "demo: fake exchange at $ex, fake account service at $acc"
echo "demo: log in as demo / demo-password and enter the API key demo-key with the secret demo-secret"

NORVANE_FUTURES_REST_URL=$ex NORVANE_SPOT_REST_URL=$ex API_URL=$acc NORVANE_LOG=${NORVANE_LOG:-norvane=info} \
  "./$BUILD/norvane"
