#!/usr/bin/env bash
# Starts the fake exchange and the fake account service on loopback and the program pointed at
# them, so the program can be seen working without an exchange account: log in as demouser (user
# code USR100001) with the password 20260101; the demo user's vault already holds the fake exchange's demo key.
# The program's session and vault live in a throw-away data home, never the user's own; both
# fakes end, and the data home goes, on exit.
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
start_fake fake_account "$tmp/account.port" --user USR100001:20260101:demouser
ex="http://127.0.0.1:$(head -1 "$tmp/exchange.port")"
ws="ws://127.0.0.1:$(head -1 "$tmp/exchange.port")"
acc="http://127.0.0.1:$(head -1 "$tmp/account.port")"

# The demo user's vault file, sealed under the vault's fallback key (SHA-256 of "default" and the
# key suffix), which every read tries.
export XDG_DATA_HOME="$tmp/data"
mkdir -p -m 700 "$XDG_DATA_HOME/NORVANE/norvane_data"
node -e '
  const c = require("crypto"), fs = require("fs");
  const suffix = process.env.NORVANE_VAULT_KEY_SUFFIX || "otter_vault_pepper_4820";
  const key = c.createHash("sha256").update("default" + suffix).digest();
  const nonce = c.randomBytes(12), gcm = c.createCipheriv("aes-256-gcm", key, nonce);
  const plain = JSON.stringify({ apiKey: "demo-key", secretKey: "demo-secret", apiSecret: "demo-secret", testnet: false });
  const sealed = Buffer.concat([nonce, gcm.update(plain, "utf8"), gcm.final(), gcm.getAuthTag()]);
  fs.writeFileSync(process.argv[1], sealed.toString("base64"), { mode: 0o600 });
' "$XDG_DATA_HOME/NORVANE/norvane_data/USR100001_credentials.enc"

echo "demo: fake exchange at $ex, fake account service at $acc"
echo "demo: log in as demouser (user code USR100001) with the password 20260101 (exchange key demo-key is in its vault)"
echo "demo: to let the engine trade an asset, open the Control Panel, type a symbol such as ETHUSDT under New Symbol, press Add and tick it;"
echo "demo: the engine keeps a buy and a sell limit for it (an order smaller than the symbol's minimum quantity at the volume limits set is skipped)"

# Every other outside address stays on this machine too: the connectivity probe asks the fake
# exchange, the public-address look-up the fake account service, and the update check meets a
# closed loopback port. Without them the program reaches for outside hosts, and with no internet
# it counts itself offline and holds the engine back.
export NORVANE_CONNECTIVITY_PROBE_URL=$ex NORVANE_UPDATE_URL=http://127.0.0.1:9
export NORVANE_IP_ECHO_URL_1=$acc/ip NORVANE_IP_ECHO_URL_2=$acc/ip NORVANE_IP_ECHO_URL_3=$acc/ip

NORVANE_FUTURES_REST_URL=$ex NORVANE_SPOT_REST_URL=$ex NORVANE_FUTURES_WS_URL=$ws NORVANE_SPOT_WS_URL=$ws API_URL=$acc NORVANE_LOG=${NORVANE_LOG:-norvane=info} \
  "./$BUILD/norvane"
