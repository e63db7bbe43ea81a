#!/usr/bin/env bash
# What the crash handler costs a launch that does not crash:
#  - a whole launch with the handler against one with it turned off
#    (ORVAN_CRASH_REPORTS=0): installing it and composing the report's header;
#  - the baseline program with the unwinder's libraries (libunwind, liblzma)
#    loaded against without: what linking the unwinder adds to every start.
# The two programs of each figure alternate run by run (bench/timing.sh).
#
#   bench/crash.sh [pairs]          (default 201)
set -euo pipefail
source "$(dirname "$0")/timing.sh"
pairs=${1:-201}
bench_build orvan-launcher test_engine orvan_baseline
bench_bundle

TE_LOG="$BENCH_WORK/check.calls" "$BENCH_GAME" >/dev/null 2>&1
grep -qx vokRun "$BENCH_WORK/check.calls" || { echo "crash.sh: the launch did not run the game" >&2; exit 1; }

with_handler() { bench_time_us "$BENCH_GAME"; }
without_handler() { ORVAN_CRASH_REPORTS=0 bench_time_us "$BENCH_GAME"; }
bench_alternate "$pairs" with_handler without_handler
bench_report "launch with the crash handler" ms 1000 "handler off" "<=1.05" "$BENCH_WORK/first" "$BENCH_WORK/second"

unwinder=$(ldd "$BENCH_GAME" | awk '/libunwind\.so|liblzma\.so/ { printf "%s%s", sep, $3; sep = ":" }')
[[ -n $unwinder ]] || { echo "crash.sh: the launcher does not load libunwind" >&2; exit 1; }
with_unwinder() { LD_PRELOAD=$unwinder bench_time_us "$BENCH_BASELINE" "$BENCH_MODULE"; }
without_unwinder() { bench_time_us "$BENCH_BASELINE" "$BENCH_MODULE"; }
bench_alternate "$pairs" with_unwinder without_unwinder
bench_report "baseline with the unwinder's libraries loaded" ms 1000 "without" "" "$BENCH_WORK/first" "$BENCH_WORK/second"
