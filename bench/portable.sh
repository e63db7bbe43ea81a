#!/usr/bin/env bash
# The demo's portable bundle (scripts/package.sh portable: built against
# Debian 11's glibc, SDL and the rest carried in Contents/Frameworks) against
# the demo built on and for this system (the release build's OrvanDemo.app,
# the system's SDL), run by run in alternation (bench/timing.sh): a whole
# launch (one frame, no display), its peak memory, and the time from the start
# to the first frame on screen (bench/first_frame.c, preloaded into both).
# Goal for each: at most 1.05 times the system build's. Then the size of each
# bundle on disk and of each one-file installer, and what each carried library
# adds, as it is and packed as makeself packs it (gzip -9).
#
#   bench/portable.sh [pairs]   (default 21; the portable build the first
#                                time takes about 15 minutes, see package.sh)
set -euo pipefail
source "$(dirname "$0")/timing.sh"
pairs=${1:-21}
bench_build orvan-launcher demo_engine OrvanDemo_bundle OrvanDemo_installer orvan_first_frame
bash scripts/package.sh portable >/dev/null
bench_bundle
export SDL_AUDIODRIVER=dummy
system_app="$PWD/$BENCH_BUILD/OrvanDemo.app"
portable_app="$PWD/build-portable/OrvanDemo.app"
shim="$PWD/$BENCH_BUILD/bench/orvan_first_frame.so"
timer="$PWD/$BENCH_BUILD/bench/orvan_spawn_timer"

for app in "$system_app" "$portable_app"; do
  "$app/Contents/MacOS/OrvanDemo" -frames 1 >/dev/null 2>&1 ||
    { echo "bench: $app does not run the demo" >&2; exit 1; }
done

portable_launch() { bench_time_us "$portable_app/Contents/MacOS/OrvanDemo" -frames 1; }
system_launch() { bench_time_us "$system_app/Contents/MacOS/OrvanDemo" -frames 1; }
bench_alternate "$pairs" portable_launch system_launch
bench_report "launch of the portable bundle" ms 1000 "system build" "<=1.05" "$BENCH_WORK/first" "$BENCH_WORK/second"

portable_peak() { bench_peak_kb "$portable_app/Contents/MacOS/OrvanDemo" -frames 1; }
system_peak() { bench_peak_kb "$system_app/Contents/MacOS/OrvanDemo" -frames 1; }
bench_alternate "$pairs" portable_peak system_peak
bench_report "peak memory of the portable bundle" MiB 1024 "system build" "<=1.05" "$BENCH_WORK/first" "$BENCH_WORK/second"

# Sets BENCH_US to the time from one start of the demo in bundle $1 to its
# first frame.
first_frame_us() {
  local times="$BENCH_WORK/times"
  rm -f "$times"
  LD_PRELOAD=$shim ORVAN_FIRST_FRAME_FILE=$times "$timer" -s "$times" "$1/Contents/MacOS/OrvanDemo" >/dev/null ||
    { echo "bench: $1 did not reach its first frame" >&2; return 1; }
  BENCH_US=$(awk 'NR == 1 { start = $1 } NR == 2 { print $1 - start }' "$times")
  [[ -n $BENCH_US ]] || { echo "bench: $1 noted no first frame" >&2; return 1; }
}
portable_frame() { first_frame_us "$portable_app"; }
system_frame() { first_frame_us "$system_app"; }
bench_alternate "$pairs" portable_frame system_frame
bench_report "portable bundle's start to first frame" ms 1000 "system build" "<=1.05" "$BENCH_WORK/first" "$BENCH_WORK/second"

kib() { echo $((($1 + 1023) / 1024)); }
# The size of the first file matching $1, in KiB, or "-" when there is none.
file_kib() {
  local f
  for f in $1; do
    [[ -f $f ]] && { kib "$(stat -c %s "$f")"; return; }
  done
  echo -
}
echo
printf '%-34s %10s %10s\n' "size (KiB)" system portable
printf '%-34s %10s %10s\n' "bundle on disk" "$(du -sk "$system_app" | cut -f1)" "$(du -sk "$portable_app" | cut -f1)"
printf '%-34s %10s %10s\n' "one-file installer (.run)" \
  "$(file_kib "$BENCH_BUILD/packages/OrvanDemo-*.run")" "$(file_kib "build-portable/packages/OrvanDemo-*.run")"
printf '%-34s %10s %10s\n' "launcher" "$(kib "$(stat -c %s "$system_app/Contents/MacOS/OrvanDemo")")" \
  "$(kib "$(stat -c %s "$portable_app/Contents/MacOS/OrvanDemo")")"
echo
printf '%-34s %10s %10s\n' "Contents/Frameworks (KiB)" "as is" "packed"
for lib in "$portable_app"/Contents/Frameworks/*; do
  printf '%-34s %10s %10s\n' "$(basename "$lib")" "$(kib "$(stat -c %s "$lib")")" "$(kib "$(gzip -9c "$lib" | wc -c)")"
done
