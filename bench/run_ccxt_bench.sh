#!/usr/bin/env bash
# Our market stream and smart limit order beside ccxt's watchTickers and createOrder, in one run
# against one fake_exchange program on 127.0.0.1 (its price simulation off, so that only the
# feed's numbered frames reach the streams):
#  1. BUILD/ccxt_compare_native (bench/native/ccxt_compare.cpp): stream CPU per frame and push-to-
#     emit latency; the signed-GET floor and the smart limit order command.
#  2. bench/ccxt/ccxt_side.mjs with the pinned ccxt (npm ci into bench/ccxt/node_modules, install
#     scripts off: nothing of ccxt's needs them).
#  3. bench/page/stream_latency.mjs under Xvfb: the real program, fake push to the page's listener
#     (skipped, and said so, when Xvfb or WebKitWebDriver is missing).
#  4. bench/run_order_callgrind.sh: user-space instructions per smart order under callgrind (its
#     own fake; skipped, and said so, when valgrind is missing).
#  5. bench/ccxt/report.mjs: the figures side by side with the goals, met or missed.
# A missed goal does not fail the run; a side that could not run does.
#   bench/run_ccxt_bench.sh BUILD_DIR   (NORVANE_BENCH_STEADY_S, _BURST_S, _ORDERS change the sizes)
# NORVANE_BENCH_CPUS (a taskset list, e.g. "1") runs the fake and both clients on those CPUs: on a
# virtual machine, waking an idle virtual CPU costs tens of microseconds, and a run on one CPU
# leaves that cost out of both sides' figures.
# NORVANE_BENCH_NO_IDLE=1 holds the CPU latency request at 0 µs (/dev/cpu_dma_latency, root only)
# for the whole run, as latency tools do: idle CPUs poll instead of halting, on both sides alike.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:?usage: run_ccxt_bench.sh BUILD_DIR}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
STEADY=${NORVANE_BENCH_STEADY_S:-10}
BURST=${NORVANE_BENCH_BURST_S:-3}
ORDERS=${NORVANE_BENCH_ORDERS:-600}
PIN=()
[ -n "${NORVANE_BENCH_CPUS:-}" ] && PIN=(taskset -c "$NORVANE_BENCH_CPUS")
if [ -n "${NORVANE_BENCH_NO_IDLE:-}" ]; then
  # The request lasts while the file stays open: this shell holds it until it exits.
  if exec {QOS_FD}>/dev/cpu_dma_latency 2>/dev/null && printf 0 >&"$QOS_FD"; then
    echo "run_ccxt_bench: CPU latency request held at 0 µs (idle CPUs poll)"
  else
    echo "run_ccxt_bench: /dev/cpu_dma_latency is not writable; NORVANE_BENCH_NO_IDLE ignored"
  fi
fi
for need in "$BUILD/fake_exchange" "$BUILD/ccxt_compare_native"; do
  [ -x "$need" ] || { echo "run_ccxt_bench: $need is missing (configure with -DNORVANE_BENCH=ON)"; exit 1; }
done

TMP=$(mktemp -d /tmp/norvane-ccxt-bench.XXXXXX)
FAKE_PID=""
PGID=""
cleanup() {
  [ -n "$PGID" ] && kill -TERM -- "-$PGID" 2>/dev/null
  [ -n "$FAKE_PID" ] && kill "$FAKE_PID" 2>/dev/null && wait "$FAKE_PID" 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT INT TERM

secret() { head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n'; }
NATIVE_KEY=bench-native-key NATIVE_SECRET=$(secret)
CCXT_KEY=bench-ccxt-key CCXT_SECRET=$(secret)
"${PIN[@]}" "$BUILD/fake_exchange" --no-sim --key "$NATIVE_KEY:$NATIVE_SECRET" --key "$CCXT_KEY:$CCXT_SECRET" \
  >"$TMP/fake.port" 2>"$TMP/fake.log" &
FAKE_PID=$!
for _ in $(seq 50); do [ -s "$TMP/fake.port" ] && break; sleep 0.1; done
PORT=$(head -1 "$TMP/fake.port")
[ -n "$PORT" ] || { echo "run_ccxt_bench: fake_exchange did not start"; exit 1; }

STATUS=0
echo "== ours: market stream and smart limit orders =="
if ! "${PIN[@]}" "$BUILD/ccxt_compare_native" "$PORT" "$NATIVE_KEY" "$NATIVE_SECRET" "$STEADY" "$BURST" "$ORDERS" \
  >"$TMP/native.jsonl" 2>"$TMP/native.log"; then
  echo "run_ccxt_bench: ccxt_compare_native failed"; grep -v '^\[' "$TMP/native.log" | tail -5; STATUS=1
fi
grep -h "first failed order" "$TMP/native.log"

echo "== ccxt: watchTickers and createOrder =="
( cd "$ROOT/bench/ccxt" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error ) || STATUS=1
if ! "${PIN[@]}" node "$ROOT/bench/ccxt/ccxt_side.mjs" "$PORT" "$CCXT_KEY" "$CCXT_SECRET" "$STEADY" "$BURST" "$ORDERS" \
  >"$TMP/ccxt.jsonl" 2>"$TMP/ccxt.log"; then
  echo "run_ccxt_bench: ccxt_side.mjs failed"; tail -5 "$TMP/ccxt.log"; STATUS=1
fi
grep -h "first failed order\|watchTickers failed" "$TMP/ccxt.log"

echo "== ours in the real program: fake push to the page (Xvfb) =="
if [ -x "$BUILD/norvane" ] && [ -x /usr/bin/WebKitWebDriver ] && command -v xvfb-run >/dev/null; then
  mkdir -p "$TMP/home" "$TMP/run" "$TMP/data" && chmod 700 "$TMP/run"
  (
    cd "$TMP" || exit 1
    export NORVANE_DATA_DIR="$TMP/data" HOME="$TMP/home" XDG_RUNTIME_DIR="$TMP/run" IS_SYSTEMD_SERVICE=
    export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
    export NORVANE_FUTURES_REST_URL="http://127.0.0.1:$PORT" NORVANE_SPOT_REST_URL="http://127.0.0.1:$PORT"
    export NORVANE_FUTURES_WS_URL="ws://127.0.0.1:$PORT" NORVANE_SPOT_WS_URL="ws://127.0.0.1:$PORT"
    exec setsid timeout --kill-after=5 300 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
      node "$ROOT/bench/page/stream_latency.mjs" "$BUILD/norvane" "$PORT" "$STEADY" "$BURST"
  ) >"$TMP/page.jsonl" 2>"$TMP/page.log" &
  PGID=$!
  if ! wait "$PGID"; then echo "run_ccxt_bench: the page run failed"; grep -v '^\[' "$TMP/page.log" | tail -5; fi
  PGID=""
else
  echo "run_ccxt_bench: Xvfb, WebKitWebDriver or the program is missing; page latency not measured"
fi

echo "== ours under callgrind: instructions per smart limit order =="
"$ROOT/bench/run_order_callgrind.sh" "$BUILD" "$TMP/native.jsonl" || STATUS=1

echo
node "$ROOT/bench/ccxt/report.mjs" "$TMP/native.jsonl" "$TMP/ccxt.jsonl" "$TMP/page.jsonl"
exit $STATUS
