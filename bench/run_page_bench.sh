#!/usr/bin/env bash
# The signed-in page under load (a step of `make bench`): the real program under Xvfb against the
# fake exchange and account service, signed in through the login dialog, the desktop dashboard at
# 1280x800 (bench/page/signed_page.mjs): the market stream's push-to-page latency with every
# listener of the page live, then the memory (PSS) of the program and its web processes sampled
# with the streams live.
# NORVANE_BENCH_STEADY_S, NORVANE_BENCH_BURST_S (10 s, 3 s), NORVANE_BENCH_MEMORY_S (1800 s) and
# NORVANE_BENCH_SAMPLE_S (30 s) set the sizes. Usage: run_page_bench.sh BUILD_DIR
set -uo pipefail
NAME=page-bench BUILD=${1:-build}
source "$(dirname "$0")/../e2e/lib.sh"
unset XDG_DATA_HOME XDG_CONFIG_HOME INVOCATION_ID IS_SYSTEMD_SERVICE
STEADY=${NORVANE_BENCH_STEADY_S:-10} BURST=${NORVANE_BENCH_BURST_S:-3}
MEMORY=${NORVANE_BENCH_MEMORY_S:-1800} SAMPLE=${NORVANE_BENCH_SAMPLE_S:-30}
USER_NAME=demo PASSWORD="pw-$RANDOM-$RANDOM-bench" API_KEY="bench-page-key" API_SECRET="bench-secret-$RANDOM$RANDOM"
start_fake_account --user "DEMO:$PASSWORD:$USER_NAME"
start_fake_exchange --start-price BTCUSDT=95000 --start-price ETHUSDT=3500 --key "$API_KEY:$API_SECRET"
echo "== the signed-in page: stream latency, then memory for ${MEMORY} s =="
start_xvfb
setsid timeout --kill-after=5 $((MEMORY + 600)) node "$ROOT/bench/page/signed_page.mjs" "$BIN" "$EXCHANGE" \
  "$USER_NAME" "$PASSWORD" "$API_KEY" "$API_SECRET" "$STEADY" "$BURST" "$MEMORY" "$SAMPLE" >"$TMP/out.log" 2>&1 &
PGID=$!
wait "$PGID"
STATUS=$?
# Every measurement line, the memory samples included, stays in the build folder.
mkdir -p "$BUILD/bench-artifacts"
grep -E "^\{" "$TMP/out.log" >"$BUILD/bench-artifacts/page.jsonl"
grep -v memory-sample "$BUILD/bench-artifacts/page.jsonl"
node -e '
  const lines = require("fs").readFileSync(process.argv[1], "utf8").split("\n").filter((l) => l.startsWith("{")).map(JSON.parse);
  for (const l of lines) {
    if (l.kind === "stream") console.log(`page latency, signed in, ${l.scenario}: p50 ${l.p50Us / 1000} ms, p99 ${l.p99Us / 1000} ms (${l.received}/${l.frames} frames)` +
      (l.scenario === "burst" ? ` - goal p99 under 5 ms: ${l.p99Us < 5000 ? "met" : "missed"}` : ""));
    if (l.kind === "memory") console.log(`page memory over ${l.seconds} s: first ${l.firstMB} MB, last ${l.lastMB} MB, peak ${l.peakMB} MB (private pages at most ${l.peakUssMB} MB), second half grew ${l.secondHalfGrowthMB} MB - goal under 300 MB: ${l.peakMB < 300 ? "met" : "missed"}`);
  }' "$TMP/out.log"
if [ $STATUS -ne 0 ]; then echo "run_page_bench: the page run failed"; grep -v '^{' "$TMP/out.log" | tail -20; fi
exit 0
