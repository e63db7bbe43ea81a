#!/usr/bin/env bash
# Times a launch that finds a 2 GiB log left by earlier launches (2 GiB
# allocated with fallocate, or a sparse file where the file system cannot,
# ending in a line of text: an engine that logged a lot) against a
# launch that finds a short one. The launch keeps the old log's tail as
# <name>.prev.txt; what it costs must not grow with the old log's size.
# Prints the medians, their spread, the median ratio and the size of the
# .prev.txt kept.
#
#   bench/big_log.sh [pairs]          (default 21)
#   ORVAN_BENCH_LAUNCHER=<file>       times that launcher executable instead
#                                     of the build's (an older build, for a
#                                     before/after figure)
set -euo pipefail
source "$(dirname "$0")/timing.sh"
pairs=${1:-21}
bench_build orvan-launcher test_engine
bench_bundle
if [[ -n ${ORVAN_BENCH_LAUNCHER:-} ]]; then cp "$ORVAN_BENCH_LAUNCHER" "$BENCH_GAME"; fi
bench_expect_game_runs
folder="$HOME/Library/Application Support/Brambleford/Test Game"
log="$folder/Game.txt"
[[ -f $log ]] || { echo "big_log.sh: no log at $log" >&2; exit 1; }

big() {
  rm -f "$log" "$folder/Game.prev.txt"
  fallocate -l 2G "$log" 2>/dev/null || truncate -s 2G "$log"
  echo "[engine] the last line" >>"$log"
  bench_time_us "$BENCH_GAME"
}
small() {
  rm -f "$folder/Game.prev.txt"
  echo "[engine] the last line" >"$log"
  bench_time_us "$BENCH_GAME"
}
bench_alternate "$pairs" big small
bench_report "launch after a 2 GiB log" ms 1000 "after a short log" "" "$BENCH_WORK/first" "$BENCH_WORK/second"
big
echo "Game.prev.txt after a 2 GiB log: $(stat -c %s "$folder/Game.prev.txt") bytes"
