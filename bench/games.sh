#!/usr/bin/env bash
# Times real games from Debian (examples/gemdropx, examples/icebreaker, built
# with the porting kit against the SDK of the release build) from their start
# to their first frame on screen: each in its bundle, under the launcher,
# against the same game built as a plain program from the same sources and
# flags, run by run in alternation (bench/timing.sh). bench/first_frame.c,
# preloaded into both, notes the time of the first SDL_Flip or
# SDL_UpdateRect(s) and ends the process there. Both start in the bundle's
# Resources folder (the launcher's working folder, where the games look for
# their data), without a display or sound (dummy drivers), in a fresh home.
# Prints, per game, the medians, their spread and the median ratio; goal 1.05.
# Without a display it also counts the instructions of one start of each to
# its first frame under callgrind, which the machine's load does not move.
#
#   bench/games.sh [pairs] [--xvfb]   (default 51 pairs; about 1 minute and the builds)
#
# With --xvfb both draw into real windows on a private X server (Xvfb)
# instead of the dummy video driver.
set -euo pipefail
source "$(dirname "$0")/timing.sh"
pairs=${1:-51}
xvfb=${2:-}
games=(gemdropx icebreaker)
bench_build orvan-launcher orvan_port orvan_first_frame test_engine
# The sources' cache of the user's, not of the work folder's home.
export ORVAN_GAME_SOURCES=${ORVAN_GAME_SOURCES:-${XDG_CACHE_HOME:-$HOME/.cache}/orvan/game-sources}
bench_bundle
export SDL_AUDIODRIVER=dummy
if [[ $xvfb == --xvfb ]]; then
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$BENCH_WORK/display" 2>/dev/null &
  xvfb_pid=$!
  bench_before_cleanup() { kill "$xvfb_pid" 2>/dev/null || true; }
  for _ in $(seq 100); do [[ -s $BENCH_WORK/display ]] && break; sleep 0.1; done
  [[ -s $BENCH_WORK/display ]] || { echo "bench: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n 1 "$BENCH_WORK/display")"
  unset SDL_VIDEODRIVER
elif [[ -n $xvfb ]]; then
  echo "usage: $0 [pairs] [--xvfb]" >&2
  exit 2
fi

# The games as a developer builds them, once per run (sources cached).
cmake -DORVAN_SOURCE="$PWD" -DORVAN_BUILD="$BENCH_BUILD" -DWORK="$BENCH_WORK/games" \
  -DGENERATOR="Unix Makefiles" "-DGAMES=$(IFS=';'; echo "${games[*]}")" -DBUILD_TYPE=Release \
  -P tests/games/build_games.cmake >/dev/null
shim="$PWD/$BENCH_BUILD/bench/orvan_first_frame.so"
timer="$PWD/$BENCH_BUILD/bench/orvan_spawn_timer"

# Sets BENCH_US to the time from one start of the command (run in the folder
# $cwd) to its first frame.
first_frame_us() {
  local times="$BENCH_WORK/times"
  rm -f "$times"
  (cd "$cwd" && LD_PRELOAD=$shim ORVAN_FIRST_FRAME_FILE=$times "$timer" -s "$times" "$@" >/dev/null) ||
    { echo "bench: '$*' did not reach its first frame" >&2; return 1; }
  BENCH_US=$(awk 'NR == 1 { start = $1 } NR == 2 { print $1 - start }' "$times")
  [[ -n $BENCH_US ]] || { echo "bench: '$*' noted no first frame" >&2; return 1; }
}

# Instructions from the start of the command (run in the folder $cwd) to its
# first frame, every thread, on standard output.
first_frame_ir() {
  local out="$BENCH_WORK/ir.callgrind"
  (cd "$cwd" && export LD_PRELOAD=$shim ORVAN_FIRST_FRAME_FILE="$BENCH_WORK/ir.times" && bench_callgrind "$out" "$@")
  [[ -f $out ]] || return 0
  # awk reads to the end: an early exit would stop callgrind_annotate with SIGPIPE.
  callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ && !seen { n = $1; gsub(",", "", n); print n; seen = 1 }'
}

for game in "${games[@]}"; do
  app=$(echo "$BENCH_WORK/games/$game"/*.app)
  name=$(basename "$app" .app)
  cwd="$app/Contents/Resources"
  launched() { first_frame_us "$app/Contents/MacOS/$name"; }
  plain() { first_frame_us "$BENCH_WORK/games/$game/$game"; }
  launched && plain  # warm-up: the file cache holds both afterwards
  bench_alternate "$pairs" launched plain
  bench_report "$name start to first frame${xvfb:+ (Xvfb)}" ms 1000 "plain program" "<=1.05" "$BENCH_WORK/first" "$BENCH_WORK/second"
  if [[ -z $xvfb ]] && command -v valgrind >/dev/null; then
    first_frame_ir "$app/Contents/MacOS/$name" >"$BENCH_WORK/first"
    first_frame_ir "$BENCH_WORK/games/$game/$game" >"$BENCH_WORK/second"
    if [[ -s $BENCH_WORK/first && -s $BENCH_WORK/second ]]; then
      bench_report "$name start to first frame, instructions (callgrind)" "M Ir" 1e6 "plain program" "" \
        "$BENCH_WORK/first" "$BENCH_WORK/second"
    fi
  fi
done
