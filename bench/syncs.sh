#!/usr/bin/env bash
# Counts the disk syncs of launches with strace (fsync, fdatasync,
# sync_file_range, msync, sync, syncfs, in every thread): of a first launch,
# whose preference folders and databases do not exist yet, and of the later
# launches that follow it, each split where the game begins to run (the test
# engine's vokRun): the syncs before it are the ones a player waits for;
# those after the game ended (the log's checkpoint, one cycle in eight) are
# not. Syncs are what a launch waits for on a busy or spinning disk, and
# instruction counts cannot show them.
#
#   bench/syncs.sh [runs]   (default 11: each a first launch and 8 later ones)
set -euo pipefail
source "$(dirname "$0")/timing.sh"
runs=${1:-11}
later_per_run=8
command -v strace >/dev/null || { echo "syncs.sh: strace is missing (Debian package strace)" >&2; exit 1; }
bench_build orvan-launcher test_engine
bench_bundle

# One launch under strace: "<syncs before the game runs> <syncs after>".
count_syncs() {
  rm -f "$BENCH_WORK/calls"
  TE_LOG="$BENCH_WORK/calls" strace -f -s 16 -e signal=none \
    -e trace=fsync,fdatasync,sync_file_range,msync,sync,syncfs,write -o "$BENCH_WORK/syncs" \
    "$BENCH_GAME" </dev/null >/dev/null 2>&1
  grep -qx vokRun "$BENCH_WORK/calls" || { echo "syncs.sh: the launch did not run the game" >&2; exit 1; }
  awk '/write\([0-9]+, "vokRun/ { running = 1 }
       / (fsync|fdatasync|sync_file_range|msync|sync|syncfs)\(/ { if (running) after++; else before++ }
       END { print before + 0, after + 0 }' "$BENCH_WORK/syncs"
}

prefs="$HOME/.config/orvan"
for f in first first.end later later.end; do : >"$BENCH_WORK/$f"; done
for ((i = 0; i < runs; i++)); do
  rm -rf "$prefs" "$ORVAN_SHARED_PREFS_DIR"
  read -r n end < <(count_syncs)
  echo "$n" >>"$BENCH_WORK/first" && echo "$end" >>"$BENCH_WORK/first.end"
  for ((j = 0; j < later_per_run; j++)); do
    read -r n end < <(count_syncs)
    echo "$n" >>"$BENCH_WORK/later" && echo "$end" >>"$BENCH_WORK/later.end"
  done
done

# Rows of bench/run.sh's table. bench_report checks goals against ratios
# only (and run.sh's table has no place for a goal without a reference), so
# the goal and its verdict go into the figure's name; the goal is on the
# largest count, as every launch must meet it.
most() { sort -n "$1" | tail -n 1; }
mean() { awk '{ s += $1 } END { printf "%.2f", NR ? s / NR : 0 }' "$1"; }
report() {
  local what=$1 goal=$2 counts=$3 ends=$4 verdict
  verdict=$(awk -v m="$(most "$counts")" -v g="$goal" 'BEGIN { print (m <= g ? "met" : "missed") }')
  bench_report "disk syncs of $what to the game running (goal ≤ $goal in every one: $verdict)" syncs 1 "" "" "$counts" >/dev/null
  printf 'disk syncs of %s: to the game running at most %s over %d launches (median %s), goal at most %s: %s; after the game ended %s on average (at most %s)\n' \
    "$what" "$(most "$counts")" "$(wc -l <"$counts")" "$(sort -n "$counts" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')" \
    "$goal" "$verdict" "$(mean "$ends")" "$(most "$ends")"
}
report "a first launch" 4 "$BENCH_WORK/first" "$BENCH_WORK/first.end"
report "a later launch" 0 "$BENCH_WORK/later" "$BENCH_WORK/later.end"
bench_report "disk syncs after a later game ended (the log's checkpoint), on average" syncs 1 "" "" \
  <(mean "$BENCH_WORK/later.end") >/dev/null
