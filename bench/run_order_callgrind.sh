#!/usr/bin/env bash
# User-space instructions per smart limit order, counted by callgrind: a figure that, unlike the
# CPU time, does not depend on how this machine's virtual CPUs wake. A step of
# bench/run_ccxt_bench.sh (and so of `make bench`); runs alone as well:
#   bench/run_order_callgrind.sh BUILD_DIR [JSON_OUT]
# Starts its own fake_exchange (price simulation off) and runs BUILD/ccxt_compare_native under
# callgrind twice, with NORVANE_CALLGRIND_ORDERS_LOW and _HIGH smart orders (100 and 300) and
# the same tiny stream scenarios; the difference of the two runs' totals over the difference of
# the orders is what one more order costs, everything else the program does (start-up, the
# stream, the floor, the dispatcher-only calls) cancelling out. Counted twice: the whole process,
# and without the bench's calling thread (which builds the arguments and waits for the answer;
# in the program that is the page's side of the bridge), the way the bench README counts.
# Without valgrind it says so and succeeds. NORVANE_CALLGRIND_KEEP=DIR keeps the callgrind files
# there (callgrind_annotate --inclusive=yes DIR/high.out-02 ... shows where the instructions go).
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:?usage: run_order_callgrind.sh BUILD_DIR [JSON_OUT]}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
JSON_OUT=${2:-}
LOW=${NORVANE_CALLGRIND_ORDERS_LOW:-100}
HIGH=${NORVANE_CALLGRIND_ORDERS_HIGH:-300}

if ! command -v valgrind >/dev/null; then
  echo "run_order_callgrind: valgrind is not installed; instructions per smart order not counted"
  exit 0
fi
for need in "$BUILD/fake_exchange" "$BUILD/ccxt_compare_native"; do
  [ -x "$need" ] || { echo "run_order_callgrind: $need is missing (configure with -DNORVANE_BENCH=ON)"; exit 1; }
done

TMP=$(mktemp -d /tmp/norvane-callgrind.XXXXXX)
FAKE_PID=""
cleanup() {
  [ -n "$FAKE_PID" ] && kill "$FAKE_PID" 2>/dev/null && wait "$FAKE_PID" 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT INT TERM

secret() { head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n'; }
KEY=bench-callgrind-key SECRET=$(secret)
"$BUILD/fake_exchange" --no-sim --key "$KEY:$SECRET" >"$TMP/fake.port" 2>"$TMP/fake.log" &
FAKE_PID=$!
for _ in $(seq 50); do [ -s "$TMP/fake.port" ] && break; sleep 0.1; done
PORT=$(head -1 "$TMP/fake.port")
[ -n "$PORT" ] || { echo "run_order_callgrind: fake_exchange did not start"; exit 1; }

# One run: prints "<whole process> <without the calling thread>" instructions.
count() {
  local orders=$1 out="$TMP/$2.out"
  if ! valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$out" \
    "$BUILD/ccxt_compare_native" "$PORT" "$KEY" "$SECRET" 0.05 0.01 "$orders" \
    >"$TMP/$2.jsonl" 2>"$TMP/$2.log"; then
    echo "run_order_callgrind: ccxt_compare_native failed under callgrind" >&2
    grep -v '^\[\|^==' "$TMP/$2.log" | tail -5 >&2
    return 1
  fi
  if grep -q '"failed":[1-9]' "$TMP/$2.jsonl"; then
    echo "run_order_callgrind: orders failed under callgrind" >&2
    grep -h "first failed order" "$TMP/$2.log" >&2
    return 1
  fi
  # One file per thread (out-01 is the main thread, the bench's caller); each ends with its total.
  local all=0 caller=0 f n
  for f in "$out"-*; do
    n=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$f" | tail -1)
    all=$((all + ${n:-0}))
    [[ $f == *-01 ]] && caller=${n:-0}
  done
  echo "$all $((all - caller))"
}

low=$(count "$LOW" low) || exit 1
high=$(count "$HIGH" high) || exit 1
read -r low_all low_cmd <<<"$low"
read -r high_all high_cmd <<<"$high"
orders=$((HIGH - LOW))
per_all=$(((high_all - low_all) / orders))
per_cmd=$(((high_cmd - low_cmd) / orders))
echo "callgrind: $per_cmd user-space instructions per smart limit order without the calling thread," \
  "$per_all with it (the whole process; $orders orders)"
if [ -n "$JSON_OUT" ]; then
  printf '{"side":"native","kind":"callgrind","scenario":"smart-limit-order","orders":%d,"instructionsPerOrder":%d,"instructionsPerOrderWholeProcess":%d}\n' \
    "$orders" "$per_cmd" "$per_all" >>"$JSON_OUT"
fi
if [ -n "${NORVANE_CALLGRIND_KEEP:-}" ]; then
  mkdir -p "$NORVANE_CALLGRIND_KEEP" && cp "$TMP"/*.out-* "$NORVANE_CALLGRIND_KEEP"/
fi
exit 0
