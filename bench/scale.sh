#!/usr/bin/env bash
# What a larger window costs a frame, on a 3840x2160 X screen (Xvfb +
# openbox, no GPU): the median time of the game's SDL_Flip (where
# sdl12-compat copies, scales and presents the picture; the rest of a frame
# is the game's own and the same at every scale) and the first frame, at
# window scales 1, 2 and 3 and fullscreen, for four cases:
#
#   plain-gl  a plain SDL 1.2 program, no launcher (bench/plain_window.c):
#             SDL2's default OpenGL renderer, here Mesa's software one;
#             scaled by sdl12-compat's variables set by hand
#             (SDL12COMPAT_WINDOW_SCALING, SDL12COMPAT_SCALE_METHOD=nearest)
#   demo-gl   the demo under the launcher, OpenGL renderer asked by hand
#             (SDL_RENDER_DRIVER=opengl), the scale through its WindowScale
#             preference
#   plain-sw  the plain program with SDL2's software renderer into a
#             shared-memory X image, set by hand (SDL_RENDER_DRIVER=software
#             SDL_FRAMEBUFFER_ACCELERATION=0)
#   demo      the demo under the launcher as a player gets it (the launcher
#             chooses the software renderer on an X server without a GPU)
#
# "plain-gl" at scale 1 is the reference, a game of today without the
# launcher. The cases run interleaved, one of each per round, so that a
# change in the machine's load falls on all alike; the load is printed
# before and after. Besides the flip's wall time, the processor time of a
# frame: the game's process (all its threads) and the X server's, which
# hardly grow with the load of a shared machine.
#
#   bash bench/scale.sh [rounds]     (default 5; ORVAN_FRAMES flips a run, default 300)
#
# Needs Xvfb, openbox, sqlite3 and a build with the benchmarks
# (build-release/ when bench/run.sh made one, else build/).
set -euo pipefail
rounds=${1:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-release"
[ -x "$build/OrvanDemo.app/Contents/MacOS/OrvanDemo" ] || build="$root/build"
cmake --build "$build" --target orvan_frame_time orvan_plain_window OrvanDemo_bundle >/dev/null
tmp=$(mktemp -d "${TMPDIR:-/tmp}/orvan-scale-XXXXXX")
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"; }
trap cleanup EXIT
display=":$((3000 + RANDOM % 2000))"
Xvfb "$display" -nolisten tcp -screen 0 3840x2160x24 </dev/null >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
pids+=($xvfb)
for _ in $(seq 50); do [ -S "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
DISPLAY=$display openbox </dev/null >/dev/null 2>&1 &
pids+=($!)
sleep 1
now() { python3 -c 'import time; print(int(time.monotonic() * 1e6))'; }
host=$(cat /etc/machine-id 2>/dev/null || hostname)
cases=(plain-gl demo-gl plain-sw demo)
modes=(1 2 3 full)

# The X server's processor time so far, microseconds.
server_cpu() { awk -v hz="$(getconf CLK_TCK)" '{ print int(($14 + $15) * 1000000 / hz) }' "/proc/$xvfb/stat"; }

# One run: appends "<case> <mode> <first frame us> <flip us> <game cpu us> <server cpu us>"
# (processor times per frame) to results.
run_case() {
  local name=$1 mode=$2
  local home="$tmp/home-$name-$mode"
  # A channel folder of its own: a game still ending must not take the next launch.
  local env=(PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$home/run" DISPLAY="$display" SDL_VIDEODRIVER=x11 ORVAN_DIALOG=none
             ORVAN_FRAMES="${ORVAN_FRAMES:-300}"
             LD_PRELOAD="$build/bench/orvan_frame_time.so" ORVAN_FRAME_TIME_FILE="$tmp/frames-$name-$mode")
  local command args=()
  [ "$mode" = full ] && args=(-fullscreen)
  case $name in
    plain-gl) env+=(SDL_RENDER_DRIVER=opengl) ;;
    demo-gl) env+=(SDL_RENDER_DRIVER=opengl) ;;
    plain-sw) env+=(SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0) ;;
  esac
  mkdir -p "$home/.config/orvan"
  mkdir -p -m 700 "$home/run"
  if [ "${name%%-*}" = plain ]; then
    case $mode in 2 | 3) env+=(SDL12COMPAT_WINDOW_SCALING="$mode" SDL12COMPAT_SCALE_METHOD=nearest) ;; esac
    command=("$build/bench/orvan_plain_window")
  else
    local scale=$mode
    [ "$mode" = full ] && scale=1
    sqlite3 "$home/.config/orvan/preferences.db" \
      "CREATE TABLE IF NOT EXISTS preferences (host TEXT NOT NULL, domain TEXT NOT NULL, key TEXT NOT NULL, value, PRIMARY KEY (host, domain, key)); INSERT OR REPLACE INTO preferences VALUES ('$host', 'com.brambleford.Orvan Demo', 'WindowScale', '$scale');"
    command=("$build/OrvanDemo.app/Contents/MacOS/OrvanDemo")
  fi
  : >"$tmp/frames-$name-$mode"
  local start line server
  server=$(server_cpu)
  start=$(now)
  env -i "${env[@]}" "${command[@]}" "${args[@]}" </dev/null >/dev/null 2>&1 || true
  server=$(( ($(server_cpu) - server) / ${ORVAN_FRAMES:-300} ))
  line=$(tail -n 1 "$tmp/frames-$name-$mode")
  [ -n "$line" ] || { echo "no frames from $name at $mode" >&2; return; }
  echo "$name $mode $(( ${line%% *} - start )) $(echo "$line" | cut -d' ' -f2) $(echo "$line" | cut -d' ' -f4) $server" >>"$tmp/results"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
for _ in $(seq "$rounds"); do
  for mode in "${modes[@]}"; do
    for name in "${cases[@]}"; do run_case "$name" "$mode"; done
  done
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
log="$tmp/home-demo-2/Library/Application Support/Brambleford/Orvan Demo/OrvanDemo.txt"
echo "the launcher chose: $(grep -m1 -o 'drawn by .*' "$log" 2>/dev/null || echo 'OpenGL (SDL2 default)')"

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print 0 }'; }
field() { awk -v c="$1" -v m="$2" -v f="$3" '$1 == c && $2 == m { print $f }' "$tmp/results" | median; }
echo
echo "SDL_Flip, median of $rounds runs of each run's median flip, ms (share of a 60 Hz frame, 16.67 ms)"
printf "%-6s" mode
for name in "${cases[@]}"; do printf "%17s" "$name"; done
printf "%24s\n" "demo - plain-gl at 1"
reference=$(field plain-gl 1 4)
for mode in "${modes[@]}"; do
  printf "%-6s" "$mode"
  for name in "${cases[@]}"; do
    awk -v t="$(field "$name" "$mode" 4)" 'BEGIN { printf "%8.2f (%5.1f%%)", t / 1000, t / 16667 * 100 }'
  done
  awk -v t="$(field demo "$mode" 4)" -v r="$reference" 'BEGIN { printf "%14.2f (%5.1f%%)\n", (t - r) / 1000, (t - r) / 16667 * 100 }'
done
echo
echo "processor time of a frame, median, ms: the game's process + the X server's (Xvfb's, taken over the whole run)"
printf "%-6s" mode
for name in "${cases[@]}"; do printf "%17s" "$name"; done
echo
for mode in "${modes[@]}"; do
  printf "%-6s" "$mode"
  for name in "${cases[@]}"; do
    awk -v g="$(field "$name" "$mode" 5)" -v x="$(field "$name" "$mode" 6)" 'BEGIN { printf "%8.2f + %6.2f", g / 1000, x / 1000 }'
  done
  echo
done
echo
echo "first frame from the start of the process, median, ms"
printf "%-6s" mode
for name in "${cases[@]}"; do printf "%10s" "$name"; done
echo
for mode in "${modes[@]}"; do
  printf "%-6s" "$mode"
  for name in "${cases[@]}"; do awk -v t="$(field "$name" "$mode" 3)" 'BEGIN { printf "%10.0f", t / 1000 }'; done
  echo
done
