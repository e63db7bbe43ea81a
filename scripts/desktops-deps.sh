#!/usr/bin/env bash
# Installs the desktops the "desktops" test label and bench/desktops.sh run
# the demo on (GNOME Shell 43 and KWin 5.27 headless, with Breeze's window
# decorations, kdialog and xprop): about 500 MB of Debian packages, so not
# part of scripts/deps.sh. Then: ctest -L desktops.
set -euo pipefail
packages=(gnome-shell dbus-daemon xwayland zenity libgtk-3-bin libglib2.0-bin kwin-wayland kdialog
  kwin-style-breeze x11-utils libdecor-0-plugin-1-cairo)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
