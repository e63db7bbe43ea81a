#!/usr/bin/env bash
# Makes (once) and prints the folder of the libraries a portable bundle
# carries in Contents/Frameworks, each with its Debian copyright file beside
# it (<library>.copyright), built for the Debian 11 root of
# scripts/debian-root.sh (glibc 2.31), cached in ~/.cache/orvan-roots/:
#
#   libSDL-1.2.so.0    SDL 1.2.15, from Debian 11's source, built in the root
#                      with every system part it can use (X11, ALSA,
#                      PulseAudio) opened when the game runs, never linked: a
#                      system without them still loads it
#   libpng16.so.16     Debian 11's, for the window's icon
#   libunwind.so.8     Debian 11's, for the crash report's backtrace
#
# Not sdl12-compat: Debian 12's binary needs glibc 2.34 (dlopen, dlsym and
# dlclose moved into libc there), Debian 11 has none, and its source is not
# served by the archive this is built from. Debian 11's binary SDL 1.2 links
# X11, ALSA, PulseAudio and libcaca, hence the build. Each library is checked
# to need no glibc newer than the root's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/orvan-roots
root=$("$here/debian-root.sh" build)
baseline=2.31
mirror=${ORVAN_DEBIAN_MIRROR:-http://deb.debian.org/debian}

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
# Debian 11's own sources, from a list of this script's (the root's is not
# changed).
echo "deb-src ${ORVAN_MIRROR} bullseye main" >/mnt/sources.list
apt="apt-get -q -o APT::Sandbox::User=root -o Acquire::Retries=2 -o Acquire::http::Timeout=30 -o Dir::Etc::SourceList=/mnt/sources.list -o Dir::Etc::SourceParts=/nonexistent"
cd /mnt/src
$apt update >/dev/null
$apt source libsdl1.2 >/dev/null

# Every system part SDL uses opened when the game runs, none linked; the
# players' desktops have X11 (or XWayland) and PulseAudio or ALSA.
cd /mnt/src/libsdl1.2-*/
# Opening X11 at run time declares its functions again, one of them as older
# X11 headers had it (Debian links X11 and never meets this).
sed -i 's/_XData32,(Display \*dpy,register long \*data/_XData32,(Display *dpy,register _Xconst long *data/' \
  src/video/x11/SDL_x11sym.h
./configure --prefix=/usr/local --disable-static --disable-rpath \
  --enable-x11-shared --enable-alsa-shared --enable-pulseaudio-shared \
  --disable-esd --disable-arts --disable-nas --disable-video-caca --disable-video-aalib \
  --disable-video-directfb --disable-video-svga --disable-video-ggi --disable-video-fbcon \
  --disable-video-ps3 --disable-video-dga --disable-dga --disable-video-opengl >/dev/null
make -j"$jobs" >/dev/null
cp -L build/.libs/libSDL-1.2.so.0 /mnt/out/libSDL-1.2.so.0
cp debian/copyright /mnt/out/libSDL-1.2.so.0.copyright

cp -L /usr/lib/x86_64-linux-gnu/libpng16.so.16 /mnt/out/libpng16.so.16
cp /usr/share/doc/libpng16-16/copyright /mnt/out/libpng16.so.16.copyright
cp -L /usr/lib/x86_64-linux-gnu/libunwind.so.8 /mnt/out/libunwind.so.8
cp /usr/share/doc/libunwind8/copyright /mnt/out/libunwind.so.8.copyright
strip --strip-unneeded /mnt/out/*.so.*[0-9]
INNER

echo "Building SDL 1.2 for the portable bundle (once; a few minutes)" >&2
bwrap --ro-bind "$root" / --dev /dev --proc /proc --tmpfs /tmp \
  --tmpfs /var/lib/apt/lists --dir /var/lib/apt/lists/partial \
  --tmpfs /var/cache/apt --dir /var/cache/apt/archives/partial \
  --ro-bind /etc/resolv.conf /etc/resolv.conf \
  --bind "$work" /mnt --chdir /mnt --setenv HOME /tmp --setenv ORVAN_MIRROR "$mirror" --unshare-pid --die-with-parent \
  /bin/bash /mnt/build.sh >&2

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
