#!/usr/bin/env bash
# The demo's first frame and frame time at window scales 1, 2 and 3 on a
# 3840x2160 X screen (Xvfb + openbox), the scale chosen through the game's
# WindowScale preference. The frame time is the median time of the game's
# SDL_Flip, where sdl12-compat scales and presents the picture; the rest of a
# frame is the game's own and the same at every scale.
#
#   bash bench/scale.sh [runs]     (default 5 runs of each scale, alternating)
#
# Needs Xvfb, openbox and a build with the benchmarks (build-release/ when
# bench/run.sh made one, else build/).
set -euo pipefail
runs=${1:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-release"
[ -x "$build/OrvanDemo.app/Contents/MacOS/OrvanDemo" ] || build="$root/build"
cmake --build "$build" --target orvan_frame_time OrvanDemo_bundle >/dev/null
tmp=$(mktemp -d "${TMPDIR:-/tmp}/orvan-scale-XXXXXX")
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"; }
trap cleanup EXIT
display=":$((3000 + RANDOM % 2000))"
Xvfb "$display" -nolisten tcp -screen 0 3840x2160x24 </dev/null >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
DISPLAY=$display openbox </dev/null >/dev/null 2>&1 &
pids+=($!)
sleep 1
now() { python3 -c 'import time; print(int(time.monotonic() * 1e6))'; }
for run in $(seq "$runs"); do
  for scale in 1 2 3; do
    home="$tmp/home-$scale"
    mkdir -p "$home/.config/orvan"
    host=$(cat /etc/machine-id 2>/dev/null || hostname)
    sqlite3 "$home/.config/orvan/preferences.db" \
      "CREATE TABLE IF NOT EXISTS preferences (host TEXT NOT NULL, domain TEXT NOT NULL, key TEXT NOT NULL, value, PRIMARY KEY (host, domain, key)); INSERT OR REPLACE INTO preferences VALUES ('$host', 'com.brambleford.Orvan Demo', 'WindowScale', '$scale');"
    start=$(now)
    env -i PATH="$PATH" HOME="$home" DISPLAY="$display" ORVAN_DIALOG=none SDL_VIDEODRIVER=x11 \
      LD_PRELOAD="$build/bench/orvan_frame_time.so" ORVAN_FRAME_TIME_FILE="$tmp/frames-$scale" \
      "$build/OrvanDemo.app/Contents/MacOS/OrvanDemo" </dev/null >/dev/null 2>&1 || true
    line=$(tail -n 1 "$tmp/frames-$scale")
    echo "$scale $(( ${line%% *} - start )) $(echo "$line" | cut -d' ' -f2)" >>"$tmp/results"
  done
done
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "scale  first frame ms (median)  SDL_Flip us (median)  share of a 60 Hz frame"
for scale in 1 2 3; do
  first=$(awk -v s="$scale" '$1 == s { print $2 }' "$tmp/results" | median)
  flip=$(awk -v s="$scale" '$1 == s { print $3 }' "$tmp/results" | median)
  awk -v s="$scale" -v f="$first" -v t="$flip" 'BEGIN { printf "%5d  %24.1f  %20d  %21.1f%%\n", s, f / 1000, t, t / 16667 * 100 }'
done
