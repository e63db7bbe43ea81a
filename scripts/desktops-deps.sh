#!/usr/bin/env bash
# Installs the desktops the "desktops" test label and bench/desktops.sh run
# the demo on (GNOME Shell 43 and KWin 5.27 headless, with Breeze's window
# decorations, kdialog and xprop): about 500 MB of Debian packages, so not
# part of scripts/deps.sh. Then: ctest -L desktops.
set -euo pipefail
exec bash "$(dirname "$0")/deps.sh" --only gnome-shell dbus-daemon xwayland zenity libgtk-3-bin libglib2.0-bin \
  kwin-wayland kdialog kwin-style-breeze x11-utils libdecor-0-plugin-1-cairo
