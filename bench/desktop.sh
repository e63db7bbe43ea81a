#!/usr/bin/env bash
# Launch feedback and raise on X11, with the demo under openbox on a private
# Xvfb, watched by tests' x_watch (the desktop's view: startup messages,
# mapped windows, the active window), every figure from its clock:
#
#   first window mapped -> startup sequence completed   goal: within 1 s
#   first launch started -> startup sequence completed  (for scale)
#   second launch started -> game's window active       goal: within 300 ms
#   second launch started -> its sequence completed
#
# Before each second launch another window (xmessage) takes the focus, so
# that the raise is seen. Needs Xvfb, openbox, xdotool, xmessage.
#
#   bench/desktop.sh [runs]          (default 21; about 1 s a run)
set -euo pipefail
source "$(dirname "$0")/timing.sh"
runs=${1:-21}
for tool in Xvfb openbox xdotool xmessage; do
  command -v "$tool" >/dev/null || { echo "desktop.sh: needs $tool (bash scripts/deps.sh)" >&2; exit 1; }
done
bench_build orvan-launcher OrvanDemo_bundle x_watch
bench_bundle
demo="$BENCH_BUILD/OrvanDemo.app/Contents/MacOS/OrvanDemo"
watch="$BENCH_BUILD/bin/x_watch"
now_ms() { date +%s%3N; }

# A display nobody uses.
for ((n = 200 + $$ % 500; n < 800; n++)); do
  [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || break
done
pids=()
bench_before_cleanup() {
  local p
  for ((p = ${#pids[@]} - 1; p >= 0; p--)); do kill "${pids[p]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
Xvfb ":$n" -nolisten tcp -noreset -screen 0 800x600x24 >"$BENCH_WORK/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$n" SDL_VIDEODRIVER=x11
for ((i = 0; i < 200; i++)); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.05; done
openbox >/dev/null 2>&1 &
pids+=($!)
for ((i = 0; i < 200; i++)); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.05; done
"$watch" 3600 >"$BENCH_WORK/watch" &
pids+=($!)
for ((i = 0; i < 200; i++)); do grep -q ' ready$' "$BENCH_WORK/watch" && break; sleep 0.05; done

# Waits (10 s at most) for a line of the watch that matches the ERE $1 and
# comes after line $2; prints it.
wait_line() {
  local i line
  for ((i = 0; i < 1000; i++)); do
    line=$(tail -n +"$(($2 + 1))" "$BENCH_WORK/watch" | grep -E -m1 "$1" || true)
    [[ -n $line ]] && { echo "$line"; return 0; }
    sleep 0.01
  done
  echo "desktop.sh: no '$1' on the display" >&2
  return 1
}

: >"$BENCH_WORK/map-to-done"
: >"$BENCH_WORK/start-to-done"
for ((r = 1; r <= runs; r++)); do
  from=$(wc -l <"$BENCH_WORK/watch")
  start=$(now_ms)
  DESKTOP_STARTUP_ID="bench-first-$r" "$demo" -frames 20 >/dev/null 2>&1 &
  game=$!
  done_line=$(wait_line " startup remove: ID=bench-first-$r\$" "$from")
  wait "$game"
  done_ms=${done_line%% *}
  # The game's window is the last one mapped before the feedback ended.
  map_ms=$(tail -n +"$((from + 1))" "$BENCH_WORK/watch" | awk -v end="$done_ms" '$2 == "map" && $1 <= end { t = $1 } END { print t }')
  echo "$((done_ms - map_ms))" >>"$BENCH_WORK/map-to-done"
  echo "$((done_ms - start))" >>"$BENCH_WORK/start-to-done"
done

# The running game, and a window over it.
"$demo" >/dev/null 2>&1 &
pids+=($!)
for ((i = 0; i < 400; i++)); do
  game_window=$(xdotool search --onlyvisible --name '^Orvan Demo$' 2>/dev/null | head -n 1 || true)
  [[ -n $game_window ]] && break
  sleep 0.05
done
[[ -n $game_window ]] || { echo "desktop.sh: the game's window did not come up" >&2; exit 1; }
xmessage -geometry 700x500+0+0 "on top" >/dev/null 2>&1 &
pids+=($!)
for ((i = 0; i < 400; i++)); do
  cover=$(xdotool search --onlyvisible --name '^xmessage$' 2>/dev/null | head -n 1 || true)
  [[ -n $cover ]] && break
  sleep 0.05
done
game_hex=$(printf '0x%x' "$game_window")
: >"$BENCH_WORK/raise"
: >"$BENCH_WORK/second-done"
for ((r = 1; r <= runs; r++)); do
  xdotool windowactivate --sync "$cover" >/dev/null 2>&1 || true
  sleep 0.05
  from=$(wc -l <"$BENCH_WORK/watch")
  start=$(now_ms)
  DESKTOP_STARTUP_ID="bench-second-${r}_TIME0" "$demo" >/dev/null 2>&1
  active=$(wait_line " active $game_hex\$" "$from")
  done_line=$(wait_line " startup remove: ID=bench-second-${r}_TIME0\$" "$from")
  echo "$((${active%% *} - start))" >>"$BENCH_WORK/raise"
  echo "$((${done_line%% *} - start))" >>"$BENCH_WORK/second-done"
done

verdict() { # <file> <goal ms>
  sort -n "$1" | awk -v goal="$2" '{ v[NR] = $1 } END { m = v[int((NR + 1) / 2)]; print (m <= goal ? "met" : "missed") }'
}
bench_report "X11: first window mapped to its startup sequence completed" ms 1 "" "" "$BENCH_WORK/map-to-done"
echo "  goal within 1000 ms: $(verdict "$BENCH_WORK/map-to-done" 1000)"
bench_report "X11: first launch to its startup sequence completed" ms 1 "" "" "$BENCH_WORK/start-to-done"
bench_report "X11: second launch to the game's window raised" ms 1 "" "" "$BENCH_WORK/raise"
echo "  goal within 300 ms: $(verdict "$BENCH_WORK/raise" 300)"
bench_report "X11: second launch to its startup sequence completed" ms 1 "" "" "$BENCH_WORK/second-done"
