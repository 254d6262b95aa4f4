#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (address and undefined-behaviour checks on) and
# runs each for a bounded time from its seed corpus. A crash fails the run and leaves its input
# in BUILD_DIR/fuzz/; fix the fault and keep the input as a seed under fuzz/corpus/<target>/.
# Usage: fuzz/run.sh [BUILD_DIR] [SECONDS per target, default 45]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SECONDS_EACH=${2:-${FUZZ_SECONDS:-45}}
OUT="$BUILD/fuzz"
CXX=${FUZZ_CXX:-clang++}
command -v "$CXX" >/dev/null || { echo "FAIL fuzz: $CXX is missing (scripts/setup.sh installs clang)"; exit 1; }
mkdir -p "$OUT/obj"

# Only the code a page's message passes through on its way to a handler, instrumented.
SOURCES=(src/platform/json.cpp src/platform/time_format.cpp src/dispatch/command_args.cpp
  src/dispatch/command_table.cpp src/shell/bridge_protocol.cpp src/exchange/types.cpp)
TARGETS=(bridge_message command_args)
FLAGS=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
  -fno-sanitize-recover=undefined -Isrc -Ifuzz -DSPDLOG_FMT_EXTERNAL)

objects=()
for src in "${SOURCES[@]}" "${TARGETS[@]/#/fuzz/}"; do
  src=${src%.cpp}.cpp
  obj="$OUT/obj/$(echo "${src%.cpp}" | tr / _).o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find src/platform/json.hpp src/dispatch fuzz/args_reading.hpp src/exchange/types.hpp src/shell -newer "$obj" -name '*.hpp' -print -quit)" ]; then
    "$CXX" "${FLAGS[@]}" -c "$src" -o "$obj"
  fi
  objects+=("$obj")
done
common=()
for obj in "${objects[@]}"; do
  case "$obj" in */obj/fuzz_*) ;; *) common+=("$obj") ;; esac
done
for t in "${TARGETS[@]}"; do
  "$CXX" -fsanitize=fuzzer,address,undefined "${common[@]}" "$OUT/obj/fuzz_$t.o" -lfmt -o "$OUT/fuzz_$t"
done

status=0
for t in "${TARGETS[@]}"; do
  work="$OUT/corpus_$t"
  mkdir -p "$work"
  echo "fuzz: $t for ${SECONDS_EACH}s"
  if UBSAN_OPTIONS=print_stacktrace=1 "$OUT/fuzz_$t" "$work" "fuzz/corpus/$t" -dict=fuzz/bridge.dict \
      -max_total_time="$SECONDS_EACH" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$OUT/$t-" -print_final_stats=1 >"$OUT/$t.log" 2>&1; then
    echo "ok   fuzz $t: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$OUT/$t.log" | grep -o '[0-9]*$') runs, no crash"
  else
    echo "FAIL fuzz $t"; tail -40 "$OUT/$t.log"; status=1
  fi
done
exit $status
