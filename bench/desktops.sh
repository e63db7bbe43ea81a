#!/usr/bin/env bash
# Launch feedback and raise on the desktops most players use, headless, as
# tests/integration/kwin_test.cc and desktops_test.cc set them up: KWin 5.27
# (kwin_wayland --virtual --xwayland) and GNOME Shell 43 (--headless), the
# demo on X11 (Xwayland) and on native Wayland, each figure from the
# desktop's own clock (a KWin effect's or the shell's, printed to its log):
#
#   first window shown -> the desktop ended its launch feedback   goal: 1 s
#   second launch started -> the game's window focused            goal: 300 ms
#
# The second launch is made while the player looks at another, empty,
# workspace, with the id each desktop's own launcher hands over: on KWin a
# token it issued for the game's entry (XDG_ACTIVATION_TOKEN), on GNOME
# gtk-launch's (DESKTOP_STARTUP_ID). Median and interquartile range of N
# runs; the machine's load beside them. The session runs as nobody when run
# as root. Needs scripts/desktops-deps.sh; a desktop that is not installed
# is left out.
#
#   bench/desktops.sh [runs] [kwin|gnome ...]      (default 11, both)
#   ORVAN_BENCH_BUILD=build ORVAN_BENCH_NO_BUILD=1: time an existing build
set -euo pipefail
source "$(dirname "$0")/timing.sh"
runs=${1:-11}
shift || true
desktops=("$@")
[[ ${#desktops[@]} -gt 0 ]] || desktops=(kwin gnome)
bench_build orvan-launcher OrvanDemo_bundle activation_token
bench_bundle
exe="$PWD/$BENCH_BUILD/OrvanDemo.app/Contents/MacOS/OrvanDemo"
token_client="$PWD/$BENCH_BUILD/bin/activation_token"
id=com.brambleford.OrvanDemo
as_user=()
if [[ $(id -u) == 0 ]]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  chmod 711 "$BENCH_WORK"
fi
now_ms() { date +%s%3N; }
session= game=
bench_before_cleanup() {
  if [[ -n $game ]]; then kill "$game" 2>/dev/null; wait "$game" 2>/dev/null || true; fi
  if [[ -n $session ]]; then kill "$session" 2>/dev/null; wait "$session" 2>/dev/null || true; fi
}

# A fresh home and runtime folder for one desktop; sets home, run, log and
# the base environment of the session (env_base).
fresh_session() {
  home="$BENCH_WORK/home-$1" run="$BENCH_WORK/run-$1" log="$BENCH_WORK/$1.log"
  rm -rf "$home" "$run"
  mkdir -p "$home/.config" "$home/.local/share/applications"
  mkdir -m 700 "$run"
  : >"$log"
  env_base=(env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$run" XDG_CONFIG_HOME="$home/.config"
    XDG_DATA_HOME="$home/.local/share" DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus" XDG_SESSION_TYPE=wayland)
}
own() { [[ ${#as_user[@]} -eq 0 ]] || chown -R nobody:nogroup "$home" "$run"; }

# Waits ($3 hundredths of a second, default 20 s) for a line of the log
# matching the ERE $1 after line $2; prints it.
wait_line() {
  local i line
  for ((i = 0; i < ${3:-2000}; i++)); do
    line=$(tail -n +"$(($2 + 1))" "$log" | grep -a -E -m1 "$1" || true)
    [[ -n $line ]] && { echo "$line"; return 0; }
    sleep 0.01
  done
  [[ -n ${3:-} ]] && return 1
  echo "desktops.sh: no '$1' in the desktop's log; its end:" >&2
  tail -n 5 "$log" >&2
  return 1
}
# The time (ms) in a watch line "... <word> <ms> <rest>".
ms_of() { sed -E 's/.*orvan-[a-z]+ [a-z]+ ([0-9]+).*/\1/' <<<"$1"; }

verdict() { # <file> <goal ms>
  sort -n "$1" | awk -v goal="$2" '{ v[NR] = $1 } END { m = v[int((NR + 1) / 2)]; print (m <= goal ? "met" : "missed") }'
}
report() { # <name> <file of first-window figures> <file of raise figures>
  bench_report "$1: first window shown to launch feedback ended" ms 1 "" "" "$2"
  echo "  goal within 1000 ms: $(verdict "$2" 1000)"
  if [[ -s $3 ]]; then
    bench_report "$1: second launch to the game's window focused" ms 1 "" "" "$3"
    echo "  goal within 300 ms: $(verdict "$3" 300)"
  fi
  [[ ${missed:-0} -eq 0 ]] || echo "  $1: in $missed of $runs runs the game was not focused within 5 s"
  echo "  load         $(cut -d' ' -f1-3 /proc/loadavg) (two cores)"
}

# --- KWin ----------------------------------------------------------------------

kwin_session() {
  fresh_session kwin
  local effect="$home/.local/share/kwin/effects/orvanwatch"
  mkdir -p "$effect/contents/code"
  cat >"$effect/metadata.json" <<'EOF'
{"KPackageStructure": "KWin/Effect", "KPlugin": {"Id": "orvanwatch", "Name": "orvanwatch", "EnabledByDefault": true}, "X-Plasma-API": "javascript", "X-Plasma-MainScript": "code/main.js"}
EOF
  cat >"$effect/contents/code/main.js" <<'EOF'
effects.startupRemoved.connect(function(id) { print('orvan-startup removed ' + Date.now() + ' ' + id); });
effects.windowAdded.connect(function(w) { print('orvan-window added ' + Date.now() + ' ' + w.windowClass); });
effects.windowActivated.connect(function(w) { print('orvan-window active ' + Date.now() + ' ' + (w ? w.windowClass : 'none')); });
effects.desktopChanged.connect(function(a, b) { print('orvan-desktop changed ' + Date.now() + ' ' + b); });
EOF
  printf '[Plugins]\norvanwatchEnabled=true\n\n[Desktops]\nNumber=2\nRows=1\n' >"$home/.config/kwinrc"
  printf '[Desktop Entry]\nType=Application\nName=Orvan Demo\nExec=%s\nStartupNotify=true\n' "$exe" \
    >"$home/.local/share/applications/$id.desktop"
  # Debian's binary carries a file capability a container may not allow.
  cp /usr/bin/kwin_wayland "$BENCH_WORK/kwin_wayland"
  own
  "${as_user[@]}" "${env_base[@]}" KWIN_EFFECTS_FORCE_ANIMATIONS=1 sh -c '
    dbus-daemon --config-file=/usr/share/dbus-1/session.conf --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile & B=$!
    sleep 0.5
    "$0" --virtual --xwayland --width 1024 --height 768 --socket orvan-bench-kwin \
      "sh -c '\''echo \$DISPLAY >$XDG_RUNTIME_DIR/display'\''" & K=$!
    trap "kill \$K; sleep 2; kill \$B" TERM
    wait $K; kill $B' "$BENCH_WORK/kwin_wayland" >"$log" 2>&1 </dev/null &
  session=$!
  local i
  for ((i = 0; i < 1200; i++)); do [[ -s $run/display ]] && break; sleep 0.05; done
  [[ -s $run/display ]] || { echo "desktops.sh: KWin did not start" >&2; tail "$log" >&2; exit 1; }
  game_env=("${env_base[@]}" WAYLAND_DISPLAY=orvan-bench-kwin DISPLAY="$(cat "$run/display")" XDG_CURRENT_DESKTOP=KDE)
}

kwin_call() { "${as_user[@]}" "${game_env[@]}" gdbus call --session --dest org.kde.KWin "$@"; }
# Runs a line of KWin's scripting (KWin 5 puts a loaded script at /<number>).
# A name and file of its own each time: KWin may still hold the last one.
evals=0
kwin_eval() {
  local n name="orvan-eval-$((++evals))"
  echo "$1" >"$BENCH_WORK/$name.js"
  chmod 644 "$BENCH_WORK/$name.js"
  n=$(kwin_call --object-path /Scripting --method org.kde.kwin.Scripting.loadScript "$BENCH_WORK/$name.js" "$name" |
    tr -dc '0-9')
  kwin_call --object-path "/$n" --method org.kde.kwin.Script.run >/dev/null
  kwin_call --object-path /Scripting --method org.kde.kwin.Scripting.unloadScript "$name" >/dev/null
}
kwin_token() { "${as_user[@]}" "${game_env[@]}" "$token_client" "$id"; }

kwin_driver() { # <driver>
  local driver=$1 r from token line added removed start
  missed=0
  : >"$BENCH_WORK/first" && : >"$BENCH_WORK/raise"
  for ((r = 1; r <= runs; r++)); do
    from=$(wc -l <"$log")
    token=$(kwin_token)
    "${as_user[@]}" "${game_env[@]}" SDL_VIDEODRIVER="$driver" XDG_ACTIVATION_TOKEN="$token" "$exe" >/dev/null 2>&1 &
    game=$!
    removed=$(ms_of "$(wait_line "orvan-startup removed [0-9]+ $token\$" "$from")")
    # Shown: added to the scene or made active, whichever KWin says first.
    added=$(ms_of "$(tail -n +"$((from + 1))" "$log" | grep -a -i -m1 -E 'orvan-window (added|active) .*orvandemo')")
    # KWin ends it as it makes the window active, in the same millisecond.
    echo "$((removed > added ? removed - added : 0))" >>"$BENCH_WORK/first"
    kill "$game"; wait "$game" || true; game=
  done
  from=$(wc -l <"$log")
  token=$(kwin_token)
  "${as_user[@]}" "${game_env[@]}" SDL_VIDEODRIVER="$driver" XDG_ACTIVATION_TOKEN="$token" "$exe" >/dev/null 2>&1 &
  game=$!
  wait_line "orvan-startup removed [0-9]+ $token\$" "$from" >/dev/null
  # A native Wayland window that has just come up may take the desktop back
  # once more: let it settle.
  sleep 2
  for ((r = 1; r <= runs; r++)); do
    from=$(wc -l <"$log")
    kwin_eval "workspace.currentDesktop = 2"
    wait_line "orvan-window active [0-9]+ none" "$from" >/dev/null
    sleep 0.3
    if tail -n +"$((from + 1))" "$log" | grep -q -a 'orvan-desktop changed [0-9]* 1$'; then
      echo "desktops.sh: KWin went back to the game's desktop by itself" >&2
      exit 1
    fi
    # KWin issues a token while no other program's window is active.
    token=$(kwin_token)
    from=$(wc -l <"$log")
    start=$(now_ms)
    "${as_user[@]}" "${game_env[@]}" SDL_VIDEODRIVER="$driver" XDG_ACTIVATION_TOKEN="$token" "$exe" >/dev/null 2>&1
    line=$(wait_line "orvan-window active [0-9]+ .*(orvandemo|OrvanDemo)" "$from")
    echo "$(($(ms_of "$line") - start))" >>"$BENCH_WORK/raise"
  done
  kill "$game"; wait "$game" || true; game=
  report "KWin, $driver" "$BENCH_WORK/first" "$BENCH_WORK/raise"
}

# --- GNOME Shell -----------------------------------------------------------------

gnome_session() {
  fresh_session gnome
  local extension="$home/.local/share/gnome-shell/extensions/orvan-bench@orvan"
  mkdir -p "$extension" "$home/.config/glib-2.0/settings"
  echo '{"uuid": "orvan-bench@orvan", "name": "Orvan bench", "description": "timings", "shell-version": ["43"]}' \
    >"$extension/metadata.json"
  # The shell's unsafe mode for Eval, and its launch list and focus printed
  # with its own clock.
  cat >"$extension/extension.js" <<'EOF'
const { Shell } = imports.gi;
function init() {
  let ids = [];
  return {
    enable() {
      global.context.unsafe_mode = true;
      const tracker = Shell.WindowTracker.get_default();
      ids.push([tracker, tracker.connect('startup-sequence-changed', (t, s) => {
        if (s.get_completed()) printerr('orvan-startup removed ' + Date.now() + ' ' + s.get_id());
      })]);
      // A Wayland window may get its app id just after it is created.
      ids.push([global.display, global.display.connect('window-created', (d, w) => {
        if (w.get_wm_class()) {
          printerr('orvan-window added ' + Date.now() + ' ' + w.get_wm_class());
          return;
        }
        const id = w.connect('notify::wm-class', () => {
          w.disconnect(id);
          printerr('orvan-window added ' + Date.now() + ' ' + w.get_wm_class());
        });
      })]);
      ids.push([global.display, global.display.connect('notify::focus-window', d => {
        const w = d.focus_window;
        if (w) printerr('orvan-window active ' + Date.now() + ' ' + w.get_wm_class());
      })]);
      ids.push([global.workspace_manager, global.workspace_manager.connect('active-workspace-changed', m => {
        printerr('orvan-desktop changed ' + Date.now() + ' ' + (m.get_active_workspace_index() + 1));
      })]);
    },
    disable() {
      global.context.unsafe_mode = false;
      ids.forEach(([o, i]) => o.disconnect(i));
      ids = [];
    },
  };
}
EOF
  printf "[org/gnome/shell]\nenabled-extensions=['orvan-bench@orvan']\nwelcome-dialog-last-shown-version='999'\n" \
    >"$home/.config/glib-2.0/settings/keyfile"
  own
  "${as_user[@]}" "${env_base[@]}" GSETTINGS_BACKEND=keyfile XDG_CURRENT_DESKTOP=GNOME \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$run/system_bus" sh -c '
    dbus-daemon --config-file=/usr/share/dbus-1/session.conf --address="$DBUS_SYSTEM_BUS_ADDRESS" --nofork --nopidfile & A=$!
    dbus-daemon --config-file=/usr/share/dbus-1/session.conf --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile & B=$!
    sleep 0.5
    gnome-shell --headless --wayland --virtual-monitor 1024x768 --wayland-display orvan-bench-gnome & S=$!
    trap "kill \$S; sleep 2; kill \$A \$B" TERM
    wait $S; kill $A $B' >"$log" 2>&1 </dev/null &
  session=$!
  game_env=("${env_base[@]}" GSETTINGS_BACKEND=keyfile XDG_CURRENT_DESKTOP=GNOME
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$run/system_bus" WAYLAND_DISPLAY=orvan-bench-gnome)
  local i
  for ((i = 0; i < 1800; i++)); do [[ $(gnome_eval "global.context.unsafe_mode") == *true* ]] && break; sleep 0.1; done
  [[ $(gnome_eval "global.context.unsafe_mode") == *true* ]] || { echo "desktops.sh: GNOME Shell did not start" >&2; tail "$log" >&2; exit 1; }
  gnome_eval "Main.overview.hide()" >/dev/null
  local display auth
  display=$(grep -a -o -m1 'Using public X11 display [^,]*' "$log" | sed 's/.* //')
  auth=$(ls -A "$run" | grep -m1 '^\.mutter-Xwaylandauth\.' || true)
  game_env+=(DISPLAY="$display" ${auth:+XAUTHORITY="$run/$auth"})
}

gnome_eval() { "${as_user[@]}" "${game_env[@]}" gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval "$1" 2>/dev/null || true; }

# A launch from the entry, as the shell's dock or Files makes one.
gnome_launch() { # <driver>
  printf '[Desktop Entry]\nType=Application\nName=Orvan Demo\nExec=env SDL_VIDEODRIVER=%s %s\nTerminal=false\nStartupNotify=true\nStartupWMClass=%s\n' \
    "$1" "$exe" "$id" >"$home/.local/share/applications/$id.desktop"
  "${as_user[@]}" "${game_env[@]}" gtk-launch "$id" </dev/null >/dev/null 2>&1
}

gnome_driver() { # <driver>
  local driver=$1 r from line added removed start pid
  missed=0
  : >"$BENCH_WORK/first" && : >"$BENCH_WORK/raise"
  for ((r = 1; r <= runs; r++)); do
    from=$(wc -l <"$log")
    gnome_launch "$driver"
    line=$(wait_line "orvan-window added [0-9]+ $id" "$from")
    added=$(ms_of "$line")
    removed=$(ms_of "$(wait_line "orvan-startup removed [0-9]+ " "$from")")
    # KWin ends it as it makes the window active, in the same millisecond.
    echo "$((removed > added ? removed - added : 0))" >>"$BENCH_WORK/first"
    pid=$(gnome_eval "global.get_window_actors().map(a => a.meta_window).find(w => w.get_wm_class() == '$id').get_pid()" |
      grep -o '[0-9]\+' | tail -n 1)
    kill "$pid"
    for ((i = 0; i < 400; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  done
  from=$(wc -l <"$log")
  gnome_launch "$driver"
  wait_line "orvan-window added [0-9]+ $id" "$from" >/dev/null
  sleep 1
  for ((r = 1; r <= runs; r++)); do
    # Back on the game's workspace first when the last launch did not bring it.
    gnome_eval "global.workspace_manager.get_workspace_by_index(0).activate(global.display.get_current_time_roundtrip())" >/dev/null
    sleep 0.3
    from=$(wc -l <"$log")
    gnome_eval "global.workspace_manager.get_workspace_by_index(1).activate(global.display.get_current_time_roundtrip())" >/dev/null
    wait_line "orvan-desktop changed [0-9]+ 2\$" "$from" >/dev/null
    from=$(wc -l <"$log")
    start=$(now_ms)
    gnome_launch "$driver"
    # mutter focuses a Wayland window only for a token that carries an
    # input event: a headless session has none.
    if line=$(wait_line "orvan-window active [0-9]+ $id" "$from" 500); then
      echo "$(($(ms_of "$line") - start))" >>"$BENCH_WORK/raise"
    else
      missed=$((missed + 1))
    fi
  done
  pid=$(gnome_eval "global.get_window_actors().map(a => a.meta_window).find(w => w.get_wm_class() == '$id').get_pid()" |
    grep -o '[0-9]\+' | tail -n 1)
  kill "$pid" 2>/dev/null || true
  sleep 1
  report "GNOME Shell, $driver" "$BENCH_WORK/first" "$BENCH_WORK/raise"
}

for desktop in "${desktops[@]}"; do
  case $desktop in
    kwin)
      command -v kwin_wayland >/dev/null || { echo "desktops.sh: no kwin_wayland, KWin left out" >&2; continue; }
      kwin_session
      kwin_driver x11
      kwin_driver wayland
      ;;
    gnome)
      command -v gnome-shell >/dev/null || { echo "desktops.sh: no gnome-shell, GNOME left out" >&2; continue; }
      gnome_session
      gnome_driver x11
      gnome_driver wayland
      ;;
    *) echo "desktops.sh: unknown desktop $desktop" >&2; exit 1 ;;
  esac
  kill "$session"; wait "$session" 2>/dev/null || true; session=
done
