#!/usr/bin/env bash
# Installs the Debian packages the launcher, its demo and its tests need.
# Does nothing when they are all present already.
#
#   scripts/deps.sh                  what the project needs
#   scripts/deps.sh --only PACKAGE...  those packages instead (what
#                                    scripts/desktops-deps.sh adds)
set -euo pipefail
if [ "${1:-}" = --only ]; then
  shift
  packages=("$@")
else
  packages=(
    build-essential cmake pkg-config
    libsdl1.2-compat-dev libsqlite3-dev sqlite3
    googletest libgtest-dev libbenchmark-dev
    xvfb zenity xdotool x11-utils x11-xserver-utils imagemagick desktop-file-utils shared-mime-info openbox libglib2.0-bin libx11-dev
    libgtk-3-bin libpng-dev
    libwayland-dev wayland-protocols sway weston grim
    time valgrind strace bubblewrap
    makeself lintian appstream
    libunwind-dev elfutils
    clang libclang-rt-14-dev
    xz-utils debian-archive-keyring libsdl-mixer1.2-dev
    mmdebstrap binutils flatpak
  )
fi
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
