#!/usr/bin/env bash
# Fetches the upstream source of a game from Debian's source packages and
# unpacks it into a cache, once per version. Prints the unpacked folder.
#
#   scripts/fetch-game-source.sh <source package> [cache folder]
#
# The cache defaults to $ORVAN_GAME_SOURCES, else
# ${XDG_CACHE_HOME:-~/.cache}/orvan/game-sources. A package's tree lives in
# <cache>/<package>_<version>/<package>-<upstream version>/ and is used as it
# is on later calls: nothing is fetched then.
#
# apt does the fetching, with a sources list of this script's own (deb-src of
# the suite this system runs, in /etc/os-release) and its own index and
# download folders in the cache: the system's apt configuration is neither
# read for sources nor changed. The files come from the index, which apt
# checks against Debian's signed release file, and apt checks each file's
# SHA256 against the index. Only the .dsc and the upstream tarball are taken,
# not Debian's packaging (the game as its authors ship it); the tree keeps the
# game's own licence files. Needs apt and tar (xz-utils for .tar.xz).
#
# Exits 1 with a message naming what failed when the source cannot be had.
set -euo pipefail

fail() { echo "fetch-game-source: $*" >&2; exit 1; }
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 <source package> [cache folder]" >&2; exit 2; }
package=$1
[[ $package =~ ^[a-z0-9][a-z0-9.+-]+$ ]] || fail "'$package' is not a Debian source package name"
cache=${2:-${ORVAN_GAME_SOURCES:-${XDG_CACHE_HOME:-$HOME/.cache}/orvan/game-sources}}
mkdir -p "$cache" || fail "cannot make the cache folder $cache"
cache=$(cd "$cache" && pwd)

suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$suite" ] || fail "no VERSION_CODENAME in /etc/os-release: which Debian suite is this?"
mirror=${ORVAN_DEBIAN_MIRROR:-http://deb.debian.org/debian}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -r "$keyring" ] || fail "no $keyring (Debian package debian-archive-keyring)"

# One fetch at a time per cache: CI builds several trees at once.
exec 9>"$cache/.lock"
flock -w 600 9 || fail "the cache $cache stayed locked for 10 minutes"

apt_dir="$cache/apt-$suite"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial"
printf 'deb-src [signed-by=%s] %s %s main\n' "$keyring" "$mirror" "$suite" >"$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir" -o "Dir::Cache::archives=$apt_dir/archives"
  -o Debug::NoLocking=1 -o APT::Sandbox::User=root -qq)
[ "$(id -u)" -eq 0 ] || apt_opts+=(-o "APT::Sandbox::User=$(id -un)")

# The version the index names now; the index is read anew once a day. When
# that fails, an older index still names a version that may be in the cache.
index() { find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' "$@" | head -n 1; }
if [ -z "$(index -mmin -1440)" ]; then
  if ! apt-get "${apt_opts[@]}" update >"$apt_dir/update.log" 2>&1; then
    [ -n "$(index)" ] || fail "apt-get update of deb-src $mirror $suite failed:
$(tail -n 5 "$apt_dir/update.log")"
    echo "fetch-game-source: apt-get update failed; using the index of $(date -r "$(index)" +%F)" >&2
  fi
fi
version=$(apt-cache "${apt_opts[@]}" showsrc "$package" 2>/dev/null | awk '/^Version:/ { print $2; exit }' || true)
[ -n "$version" ] || fail "no source package '$package' in the index of deb-src $mirror $suite"
key="${package}_${version//:/%3a}"
if [ -f "$cache/$key/.complete" ]; then
  cat "$cache/$key/.complete"
  exit 0
fi

# The .dsc and the upstream tarball(s), each with the size and SHA256 the
# signed index gives.
uris=$(apt-get "${apt_opts[@]}" source --print-uris "$package=$version" 2>/dev/null | grep "^'") ||
  fail "apt-get could not list the files of $package $version"
rm -rf "${cache:?}/$key.partial"
mkdir -p "$cache/$key.partial"
tarballs=()
while read -r uri name _size hash; do
  uri=${uri//\'/}
  case $name in
    *.dsc | *.orig.tar.* | *.orig-*.tar.*) ;;
    *) continue ;;
  esac
  case $name in *.asc) continue ;; esac
  /usr/lib/apt/apt-helper "${apt_opts[@]}" download-file "$uri" "$cache/$key.partial/$name" "$hash" \
    >"$cache/$key.partial/download.log" 2>&1 ||
    fail "could not download $uri:
$(tail -n 3 "$cache/$key.partial/download.log")"
  [[ $name == *.dsc ]] || tarballs+=("$name")
done <<<"$uris"
[ ${#tarballs[@]} -gt 0 ] || fail "$package $version names no upstream tarball (a native package?)"

# The main tarball first, then any component tarballs into their folders.
upstream=${version#*:}
upstream=${upstream%-*}
tree="$cache/$key.partial/$package-$upstream"
mkdir -p "$tree"
for name in "${tarballs[@]}"; do
  dest=$tree
  if [[ $name =~ \.orig-([A-Za-z0-9-]+)\.tar\. ]]; then
    dest="$tree/${BASH_REMATCH[1]}"
    mkdir -p "$dest"
  fi
  tar -xf "$cache/$key.partial/$name" -C "$dest" --strip-components=1 --no-same-owner ||
    fail "could not unpack $name"
done
rm -f "$cache/$key.partial/download.log"
rm -rf "${cache:?}/$key"
mv "$cache/$key.partial" "$cache/$key"
printf '%s\n' "$cache/$key/$package-$upstream" >"$cache/$key/.complete"
cat "$cache/$key/.complete"
