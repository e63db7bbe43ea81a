#!/usr/bin/env bash
# Makes (once) and prints the folder of the libraries a portable bundle
# carries in Contents/Frameworks, each with its Debian copyright file beside
# it (<library>.copyright), built for the Debian 11 root of
# scripts/debian-root.sh (glibc 2.31), cached in ~/.cache/orvan-roots/:
#
#   libSDL2-2.0.so.0   SDL 2, from Debian 12's source, built in the root with
#                      every system part it can use (X11, Wayland, ALSA,
#                      PulseAudio, libdrm, udev, D-Bus) opened when the game
#                      runs, never linked: a system without them still loads it
#   libSDL-1.2.so.0    sdl12-compat, from Debian 12's source, the same way
#   libpng16.so.16     Debian 11's, for the window's icon
#   libunwind.so.8     Debian 11's, for the crash report's backtrace
#
# Debian 12's own SDL2 and sdl12-compat binaries need glibc 2.34 and Debian
# 11 has no sdl12-compat, hence the builds. Each library is checked to need
# no glibc newer than the root's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/orvan-roots
root=$("$here/debian-root.sh" build)
baseline=2.31

recipe_version=1
stamp=$( { echo "$recipe_version $root"; cat "$0"; } | sha256sum | cut -c1-12)
out=$cache/frameworks-$stamp
if [ -f "$out/.complete" ]; then
  echo "$out"
  exit 0
fi
command -v bwrap >/dev/null || { echo "bwrap is missing (Debian: bubblewrap)" >&2; exit 1; }

mkdir -p "$cache"
work=$(mktemp -d "$cache/.frameworks.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/stage" "$work/out"
cat >"$work/build.sh" <<'INNER'
set -euo pipefail
jobs=$(nproc)
apt="apt-get -q -o APT::Sandbox::User=root -o Acquire::Retries=2 -o Acquire::http::Timeout=30"
cd /work/src
$apt update >/dev/null
$apt source libsdl2 sdl12-compat >/dev/null

cd /work/src/libsdl2-*/
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr/local \
  -DSDL_STATIC=OFF -DSDL_TEST=OFF -DSDL_RPATH=OFF -DSDL_DEPS_SHARED=ON \
  -DSDL_WAYLAND_LIBDECOR=OFF -DSDL_PIPEWIRE=OFF -DSDL_JACK=OFF -DSDL_SNDIO=OFF \
  -DSDL_HIDAPI_LIBUSB=OFF -DSDL_IBUS=OFF >/dev/null
cmake --build build -j"$jobs" >/dev/null
DESTDIR=/work/stage cmake --install build >/dev/null
cp debian/copyright /work/out/libSDL2-2.0.so.0.copyright

cd /work/src/sdl12-compat-*/
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr/local \
  -DSDL12TESTS=OFF -DSDL12DEVEL=OFF -DSDL2_INCLUDE_DIR=/work/stage/usr/local/include/SDL2 \
  -DCMAKE_PREFIX_PATH=/work/stage/usr/local >/dev/null
cmake --build build -j"$jobs" >/dev/null
cp -L build/libSDL-1.2.so.0 /work/out/libSDL-1.2.so.0
cp debian/copyright /work/out/libSDL-1.2.so.0.copyright

cp -L /work/stage/usr/local/lib/libSDL2-2.0.so.0 /work/out/libSDL2-2.0.so.0
cp -L /usr/lib/x86_64-linux-gnu/libpng16.so.16 /work/out/libpng16.so.16
cp /usr/share/doc/libpng16-16/copyright /work/out/libpng16.so.16.copyright
cp -L /usr/lib/x86_64-linux-gnu/libunwind.so.8 /work/out/libunwind.so.8
cp /usr/share/doc/libunwind8/copyright /work/out/libunwind.so.8.copyright
strip --strip-unneeded /work/out/*.so.*[0-9]
INNER

echo "Building SDL2 and sdl12-compat for the portable bundle (once; several minutes)" >&2
bwrap --ro-bind "$root" / --dev /dev --proc /proc --tmpfs /tmp \
  --tmpfs /var/lib/apt/lists --dir /var/lib/apt/lists/partial \
  --tmpfs /var/cache/apt --dir /var/cache/apt/archives/partial \
  --ro-bind /etc/resolv.conf /etc/resolv.conf \
  --bind "$work" /work --chdir /work --setenv HOME /tmp --unshare-pid --die-with-parent \
  /bin/bash /work/build.sh >&2

for lib in "$work"/out/*.so.*[0-9]; do
  newest=$(objdump -T "$lib" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -1)
  if [ "$(printf '%s\n%s\n' "$newest" "$baseline" | sort -V | tail -1)" != "$baseline" ]; then
    echo "$(basename "$lib") needs glibc $newest, newer than $baseline" >&2
    exit 1
  fi
done
touch "$work/out/.complete"
rm -rf "$out"
mv "$work/out" "$out"
echo "$out"
