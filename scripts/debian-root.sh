#!/usr/bin/env bash
# Makes (once) and prints the path of a Debian root from Debian's archive,
# cached in ~/.cache/orvan-roots/:
#
#   scripts/debian-root.sh build          Debian 11 with what the portable
#                                         bundle is built against (glibc 2.31)
#   scripts/debian-root.sh player <suite> a minimal root of bullseye,
#                                         bookworm or trixie without SDL: a
#                                         player's system for the tests
#
# A root is made under a temporary name and renamed when complete, so an
# interrupted run leaves nothing that looks usable. A root is made again when
# its recipe (the package list below) changes. When the archive cannot be
# reached it fails at once, saying so, instead of waiting on the network.
set -euo pipefail
kind=${1:-}
mirror=${ORVAN_DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/orvan-roots

case $kind in
  build)
    suite=bullseye
    # The compiler's C and C++ runtime and the C library of Debian 11; the
    # headers the launcher builds against; what SDL needs to build with all
    # its system parts opened at run time (scripts/portable-frameworks.sh
    # builds Debian 11's SDL 1.2 with them). The Wayland, EGL, udev and D-Bus
    # headers and Debian 12's deb-src line are for SDL2 and sdl12-compat, once
    # their sources are reachable; changing the list would make every cached
    # root again.
    packages=(g++ make cmake pkg-config dpkg-dev fakeroot file
      libsdl1.2-dev libsqlite3-dev libunwind-dev libpng-dev libwayland-dev wayland-protocols
      libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxss-dev libxfixes-dev
      libxxf86vm-dev libxkbcommon-dev libegl-dev libgl-dev libgles-dev libasound2-dev
      libpulse-dev libdrm-dev libgbm-dev libudev-dev libdbus-1-dev libsamplerate0-dev)
    sources=("deb $mirror $suite main" "deb-src $mirror bookworm main")
    variant=apt
    ;;
  player)
    suite=${2:-}
    case $suite in
      bullseye|bookworm|trixie) ;;
      *) echo "usage: $0 player bullseye|bookworm|trixie" >&2; exit 2 ;;
    esac
    # What every Debian system has (its essential packages: coreutils, tar,
    # util-linux, ...), no SDL, no X11, no audio.
    packages=()
    sources=("deb $mirror $suite main")
    variant=minbase
    ;;
  *)
    echo "usage: $0 build | player bullseye|bookworm|trixie" >&2
    exit 2
    ;;
esac

# Makes the absolute links under the library folders of root $1 relative.
relative_links() {
  local root=$1 link target dir up
  find "$root/lib64" "$root/lib" "$root/usr/lib" -type l -lname '/*' 2>/dev/null | while read -r link; do
    target=$(readlink "$link")
    dir=$(dirname "${link#"$root"}")
    up=$(printf '%s' "$dir" | sed 's#/[^/]*#../#g')
    ln -sfn "${up%/}$target" "$link"
  done
}

recipe="$variant ${sources[*]} ${packages[*]:-}"
stamp=$(printf '%s' "$recipe" | sha256sum | cut -c1-12)
root=$cache/$kind-$suite-$stamp
if [ -f "$root/.orvan-root-complete" ]; then
  echo "$root"
  exit 0
fi

command -v mmdebstrap >/dev/null || { echo "mmdebstrap is missing (Debian: mmdebstrap)" >&2; exit 1; }
# A quick look first: mmdebstrap itself would retry for minutes.
release_url="${mirror%/}/dists/$suite/InRelease"
probe=$(mktemp)
if ! /usr/lib/apt/apt-helper -o Acquire::http::Timeout=20 -o Acquire::Retries=0 \
     download-file "$release_url" "$probe" >/dev/null 2>&1; then
  rm -f "$probe"
  echo "Cannot reach Debian's archive ($release_url): a $suite root cannot be made" >&2
  exit 1
fi
rm -f "$probe"

mkdir -p "$cache"
tmp=$(mktemp -d "$cache/.$kind-$suite.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
include=()
[ ${#packages[@]} -gt 0 ] && include=(--include="$(IFS=,; echo "${packages[*]}")")
echo "Making the Debian $suite root $root (once; a few minutes)" >&2
mmdebstrap --quiet --variant="$variant" --aptopt='Acquire::Retries "2"' \
  --aptopt='Acquire::http::Timeout "30"' "${include[@]}" \
  "$suite" "$tmp/root" "${sources[@]}" >&2
if [ "$kind" = build ]; then
  # A compiler that uses the root as its sysroot follows these links on
  # this machine: absolute ones would lead to this machine's files.
  relative_links "$tmp/root"
fi
touch "$tmp/root/.orvan-root-complete"
rm -rf "$root"
mv "$tmp/root" "$root"
echo "$root"
