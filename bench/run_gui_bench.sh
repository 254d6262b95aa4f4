#!/usr/bin/env bash
# The benchmarks that need a display, under Xvfb:
#  1. gui_bridge_roundtrip: a do-nothing command's round trip from the page beside a bare
#     script-message echo in the same run; twice, by default and with the CPU latency request
#     held at 0 µs (/dev/cpu_dma_latency, root only: idle CPUs poll instead of halting), so that
#     the machine's idle halts are seen apart from our own work. NORVANE_BENCH_NO_IDLE=1 runs the
#     second mode only.
#  2. The resident memory of the program and all its descendants (its WebKit processes) with
#     the main page idle: VmRSS and PSS per process and in total.
# Both run in service mode (IS_SYSTEMD_SERVICE set, empty), so the program kills no other copy,
# with a throw-away home, data and runtime directory. Usage: run_gui_bench.sh BUILD_DIR
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
BIN="$BUILD/norvane"
ROUNDTRIP="$BUILD/gui_bridge_roundtrip"
# Seconds from start until the memory is read: the splash sequence hands over to the main
# window after about 6 s; the rest lets the page's start-up work settle.
IDLE_SECONDS=${NORVANE_BENCH_IDLE_SECONDS:-20}
XVFB_ARGS="-screen 0 1280x1024x24 -nolisten tcp"

for need in "$BIN" "$ROUNDTRIP"; do
  if [ ! -x "$need" ]; then echo "run_gui_bench: $need is missing (configure with -DNORVANE_BENCH=ON)"; exit 1; fi
done
command -v xvfb-run >/dev/null || { echo "run_gui_bench: xvfb-run is missing"; exit 1; }

TMP=$(mktemp -d /tmp/norvane-gui-bench.XXXXXX)
PGID=""
stop_group() {
  if [ -n "$PGID" ]; then
    kill -TERM -- "-$PGID" 2>/dev/null
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 -- "-$PGID" 2>/dev/null || break; sleep 0.3; done
    kill -KILL -- "-$PGID" 2>/dev/null
    PGID=""
  fi
}
cleanup() { stop_group; rm -rf "$TMP"; }
trap cleanup EXIT INT TERM

fresh_env() {
  rm -rf "$TMP/env" && mkdir -p "$TMP/env/home" "$TMP/env/run" "$TMP/env/data" && chmod 700 "$TMP/env/run"
  export NORVANE_DATA_DIR="$TMP/env/data" HOME="$TMP/env/home" XDG_RUNTIME_DIR="$TMP/env/run"
}
export IS_SYSTEMD_SERVICE=
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
# No .env of the working tree is picked up.
cd "$TMP" || exit 1

STATUS=0

# One run of the round trip; the mode's name in the heading. Fails when the bench did.
roundtrip() {
  echo "== bridge round trip from the page (Xvfb, $1) =="
  fresh_env
  setsid bash -c 'echo $$ >"$1"; shift; exec timeout --kill-after=5 300 xvfb-run -a -s "$@"' _ "$TMP/rt.pgid" \
    "$XVFB_ARGS" "$ROUNDTRIP" >"$TMP/rt.out" 2>"$TMP/rt.err" &
  local rt=$! rt_status
  sleep 0.2
  PGID=$(cat "$TMP/rt.pgid" 2>/dev/null)
  wait "$rt"
  rt_status=$?
  stop_group
  cat "$TMP/rt.out"
  if [ "$rt_status" -ne 0 ]; then
    echo "run_gui_bench: gui_bridge_roundtrip failed (exit status $rt_status)"
    tail -20 "$TMP/rt.err"
    return 1
  fi
}
if [ -z "${NORVANE_BENCH_NO_IDLE:-}" ]; then
  roundtrip "default: idle CPUs may halt" || STATUS=1
  echo
fi
# The request lasts while the file stays open: the subshell holds it for its run only.
(
  trap stop_group EXIT INT TERM
  if exec {QOS_FD}>/dev/cpu_dma_latency 2>/dev/null && printf 0 >&"$QOS_FD"; then
    roundtrip "CPU latency request held at 0 µs: idle CPUs poll"
  else
    echo "run_gui_bench: /dev/cpu_dma_latency is not writable; the round trip with idle halts held off not measured"
  fi
) || STATUS=1

echo
echo "== resident memory, main page idle after ${IDLE_SECONDS} s (Xvfb, service mode) =="
fresh_env
setsid bash -c 'echo $$ >"$1"; shift; exec xvfb-run -a -s "$@"' _ "$TMP/mem.pgid" \
  "$XVFB_ARGS" "$BIN" >"$TMP/mem.out" 2>&1 &
sleep 0.2
PGID=$(cat "$TMP/mem.pgid" 2>/dev/null)

real_bin=$(readlink -f "$BIN")
program_pid() {
  local stat pid
  for stat in /proc/[0-9]*/stat; do
    pid=${stat#/proc/}; pid=${pid%/stat}
    [ "$(awk '{print $5}' "$stat" 2>/dev/null)" = "$PGID" ] || continue
    [ "$(readlink -f "/proc/$pid/exe" 2>/dev/null)" = "$real_bin" ] && { echo "$pid"; return; }
  done
}
# Every process below the given one, found through the parent ids in /proc/*/stat.
descendants() {
  local all
  all=$(for stat in /proc/[0-9]*/stat; do
    # The command name may hold spaces; the fields after its closing parenthesis do not.
    sed -n 's/^\([0-9]*\) (.*) [A-Za-z] \([0-9]*\) .*/\1 \2/p' "$stat" 2>/dev/null
  done)
  local frontier="$1" next
  while [ -n "$frontier" ]; do
    next=""
    for p in $frontier; do
      for c in $(echo "$all" | awk -v p="$p" '$2 == p {print $1}'); do echo "$c"; next="$next $c"; done
    done
    frontier=$next
  done
}
kb_of() { awk -v key="$2" '$1 == key":" {print $2; exit}' "$1" 2>/dev/null; }

PROG=""
for _ in $(seq 1 100); do PROG=$(program_pid); [ -n "$PROG" ] && break; sleep 0.2; done
if [ -z "$PROG" ]; then
  echo "run_gui_bench: the program did not start"; tail -20 "$TMP/mem.out"; exit 1
fi

sample() {
  local total_rss=0 total_pss=0 pid rss pss name
  printf '%-8s %-24s %12s %12s\n' "pid" "process" "RSS MB" "PSS MB"
  for pid in "$PROG" $(descendants "$PROG"); do
    [ -r "/proc/$pid/status" ] || continue
    name=$(cat "/proc/$pid/comm" 2>/dev/null)
    rss=$(kb_of "/proc/$pid/status" VmRSS); rss=${rss:-0}
    pss=$(kb_of "/proc/$pid/smaps_rollup" Pss); pss=${pss:-0}
    total_rss=$((total_rss + rss)); total_pss=$((total_pss + pss))
    printf '%-8s %-24s %12.1f %12.1f\n' "$pid" "$name" "$(echo "$rss / 1024" | bc -l)" "$(echo "$pss / 1024" | bc -l)"
  done
  printf '%-8s %-24s %12.1f %12.1f\n' "" "total" "$(echo "$total_rss / 1024" | bc -l)" "$(echo "$total_pss / 1024" | bc -l)"
}

sleep "$IDLE_SECONDS"
if ! kill -0 "$PROG" 2>/dev/null; then
  echo "run_gui_bench: the program ended before the page went idle"; tail -20 "$TMP/mem.out"; exit 1
fi
sample
echo "(the same, 10 s later)"
sleep 10
sample | tail -1
stop_group
exit $STATUS
