#!/usr/bin/env bash
# Counts the disk syncs of a launch with strace (fsync, fdatasync,
# sync_file_range, msync, sync, syncfs, in every thread): of a first launch,
# whose preference folders and databases do not exist yet, and of a later
# launch, which finds them. Syncs are what a launch waits for on a busy or
# spinning disk, and instruction counts cannot show them. Prints each count's
# median over the runs, and the time strace saw them take.
#
#   bench/syncs.sh [runs]          (default 11 of each)
set -euo pipefail
source "$(dirname "$0")/timing.sh"
runs=${1:-11}
command -v strace >/dev/null || { echo "syncs.sh: strace is missing (Debian package strace)" >&2; exit 1; }
bench_build orvan-launcher test_engine
bench_bundle

# One launch under strace: "<syncs> <microseconds>" on standard output.
count_syncs() {
  strace -f -c -w -e trace=fsync,fdatasync,sync_file_range,msync,sync,syncfs -o "$BENCH_WORK/syncs" \
    "$BENCH_GAME" >/dev/null 2>&1
  awk '$NF == "total" { n = $(NF - 1); t = $2 * 1e6 } END { print n + 0, t + 0 }' "$BENCH_WORK/syncs"
}

prefs="$HOME/.config/orvan"
: >"$BENCH_WORK/first" && : >"$BENCH_WORK/first.us"
: >"$BENCH_WORK/later" && : >"$BENCH_WORK/later.us"
for ((i = 0; i < runs; i++)); do
  rm -rf "$prefs" "$ORVAN_SHARED_PREFS_DIR"
  read -r n us < <(count_syncs)
  echo "$n" >>"$BENCH_WORK/first" && echo "$us" >>"$BENCH_WORK/first.us"
  read -r n us < <(count_syncs)
  echo "$n" >>"$BENCH_WORK/later" && echo "$us" >>"$BENCH_WORK/later.us"
done

# A row of bench/run.sh's table. bench_report checks goals against ratios
# only (and run.sh's table has no place for a goal without a reference), so
# the goal and its verdict go into the figure's name.
report() {
  local what=$1 goal=$2 counts=$3 times=$4 median verdict
  median=$(ORVAN_BENCH_RESULTS='' bench_report "$what" syncs 1 "" "" "$counts" | awk '$1 == "measured" { print $3 }')
  verdict=$(awk -v m="$median" -v g="$goal" 'BEGIN { print (m <= g ? "met" : "missed") }')
  bench_report "disk syncs of $what (goal ≤ $goal: $verdict)" syncs 1 "" "" "$counts" >/dev/null
  printf 'disk syncs of %s: median %s over %d launches (at most %s), goal at most %s: %s; strace timed them at %s\n' \
    "$what" "$median" "$runs" "$(sort -n "$counts" | tail -n 1)" "$goal" "$verdict" \
    "$(ORVAN_BENCH_RESULTS='' bench_report time µs 1 "" "" "$times" | awk '$1 == "measured" { print $3 " µs, median" }')"
}
report "a first launch" 4 "$BENCH_WORK/first" "$BENCH_WORK/first.us"
report "a later launch" 0 "$BENCH_WORK/later" "$BENCH_WORK/later.us"
