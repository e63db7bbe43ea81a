#!/usr/bin/env bash
# Times a second launch to the running game's window raised on Wayland: the
# demo runs natively on a headless sway session; the player looks at another
# workspace; a second launch starts with an activation token from the
# compositor (as a desktop gives one), hands over, and the game asks sway to
# activate its window. The figure runs from the second launch's start until
# sway's tree shows the game's window focused (polled every few ms, so a few
# ms of it are the polling). Goal: 300 ms. Paired with the second launch's own
# run, start to exit.
#
# sway refuses root: as root the session runs as `nobody`.
#
#   bench/wayland_raise.sh [runs]          (default 31)
set -euo pipefail
source "$(dirname "$0")/timing.sh"
runs=${1:-31}
for p in sway swaymsg; do
  command -v $p >/dev/null || { echo "wayland_raise.sh: needs $p (Debian: sway)" >&2; exit 1; }
done
bench_build orvan-launcher OrvanDemo_bundle activation_token
bench_bundle
exe="$PWD/$BENCH_BUILD/OrvanDemo.app/Contents/MacOS/OrvanDemo"
token_client="$PWD/$BENCH_BUILD/bin/activation_token"
as_user=()
if [[ $(id -u) == 0 ]]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  chmod 711 "$BENCH_WORK"
  chown -R nobody:nogroup "$BENCH_WORK/home" "$BENCH_WORK/run"
  mkdir -p "$BENCH_WORK/shared" && chown nobody:nogroup "$BENCH_WORK/shared"
fi
printf 'xwayland disable\nfocus_on_window_activation focus\noutput HEADLESS-1 resolution 800x600\n' >"$BENCH_WORK/sway.conf"

sway_pid= game=
bench_before_cleanup() {
  [[ -n $game ]] && { kill "$game" 2>/dev/null; wait "$game" 2>/dev/null || true; }
  [[ -n $sway_pid ]] && { kill "$sway_pid" 2>/dev/null; wait "$sway_pid" 2>/dev/null || true; }
}
WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  "${as_user[@]}" sway -c "$BENCH_WORK/sway.conf" >"$BENCH_WORK/sway.log" 2>&1 &
sway_pid=$!
for ((i = 0; i < 500; i++)); do
  lock=$(ls "$XDG_RUNTIME_DIR" | grep -m1 '^wayland-.*\.lock$' || true)
  sock=$(ls "$XDG_RUNTIME_DIR" | grep -m1 '^sway-ipc\..*\.sock$' || true)
  [[ -n $lock && -n $sock ]] && break
  sleep 0.02
done
[[ -n $lock && -n $sock ]] || { echo "wayland_raise.sh: sway did not start" >&2; cat "$BENCH_WORK/sway.log" >&2; exit 1; }
export WAYLAND_DISPLAY=${lock%.lock} SWAYSOCK="$XDG_RUNTIME_DIR/$sock" SDL_VIDEODRIVER=wayland
msg() { "${as_user[@]}" swaymsg "$@"; }

# 0 when the window of process $1 has the focus.
focused() {
  local tree pre
  tree=$(msg -r -t get_tree | tr -d ' \n')
  [[ $tree == *\"pid\":$1,* ]] || return 1
  pre=${tree%%\"pid\":$1,*}
  [[ ${pre##*\"focused\":} == true* ]]
}

"${as_user[@]}" "$exe" >"$BENCH_WORK/game.out" 2>&1 &
game=$!
for ((i = 0; i < 500; i++)); do focused "$game" && break; sleep 0.02; done
focused "$game" || { echo "wayland_raise.sh: the game's window did not show" >&2; exit 1; }

: >"$BENCH_WORK/raise"
: >"$BENCH_WORK/ended"
for ((run = 1; run <= runs; run++)); do
  msg workspace 2 >/dev/null
  for ((i = 0; i < 100; i++)); do focused "$game" || break; sleep 0.01; done
  token=$("${as_user[@]}" "$token_client")
  start=$(date +%s%N)
  XDG_ACTIVATION_TOKEN=$token "${as_user[@]}" "$exe" >/dev/null 2>&1 &
  second=$!
  until focused "$game"; do
    (($(date +%s%N) - start < 5000000000)) || { echo "wayland_raise.sh: run $run: no raise in 5 s" >&2; exit 1; }
  done
  echo $((($(date +%s%N) - start) / 1000)) >>"$BENCH_WORK/raise"
  wait "$second"
  echo $((($(date +%s%N) - start) / 1000)) >>"$BENCH_WORK/ended"
done
grep -q "Raise\] asked the compositor" "$HOME/Library/Application Support/Brambleford/Orvan Demo/OrvanDemo.txt" ||
  { echo "wayland_raise.sh: the game never asked the compositor" >&2; exit 1; }
# Beside it, the same launch's own run from start to exit: on a loaded
# machine both grow, and a ratio under 1 says the window was up front before
# the launch that asked for it had even ended.
bench_report "second launch to window raised (sway)" ms 1000 "second launch's own run" "" \
  "$BENCH_WORK/raise" "$BENCH_WORK/ended"
sort -n "$BENCH_WORK/raise" | awk '{ v[NR] = $1 } END {
  m = v[int((NR + 1) / 2)] / 1000
  printf "  goal         median within 300 ms: %s (%.1f ms)\n", m <= 300 ? "met" : "missed", m }'
echo "  load         $(cut -d' ' -f1-3 /proc/loadavg) (two cores)"
