#!/usr/bin/env bash
# What the crash handler costs a launch that does not crash: a whole launch
# with the handler against one with it turned off (ORVAN_CRASH_REPORTS=0),
# that is opening libunwind, installing the handler and composing the
# report's header. The two alternate run by run (bench/timing.sh).
#
#   bench/crash.sh [pairs]          (default 201)
set -euo pipefail
source "$(dirname "$0")/timing.sh"
pairs=${1:-201}
bench_build orvan-launcher test_engine orvan_baseline
bench_bundle

bench_expect_game_runs

with_handler() { bench_time_us "$BENCH_GAME"; }
without_handler() { ORVAN_CRASH_REPORTS=0 bench_time_us "$BENCH_GAME"; }
bench_alternate "$pairs" with_handler without_handler
bench_report "launch with the crash handler" ms 1000 "handler off" "<=1.05" "$BENCH_WORK/first" "$BENCH_WORK/second"

