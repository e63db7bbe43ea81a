#!/usr/bin/env bash
# Makes the small Flatpak runtime the Flatpak tests run games on, from
# Debian 12's packages (no Flathub here): a root made with mmdebstrap, its
# /usr and /etc turned into the runtime com.brambleford.Debian.Platform,
# branch 12, in an OSTree repository. Cached: made once per package list in
#   ${XDG_CACHE_HOME:-~/.cache}/orvan-flatpak/runtime-<hash>/repo
# and the repository's path printed. About 1 to 3 minutes the first time
# (the download), nothing afterwards.
set -euo pipefail

packages=libsdl1.2-compat-shim,libpng16-16,libunwind8,libx11-6
suite=bookworm
mirror=${ORVAN_DEBIAN_MIRROR:-http://deb.debian.org/debian}
name=com.brambleford.Debian.Platform
branch=12
arch=$(flatpak --default-arch)

for tool in mmdebstrap flatpak; do
  if ! command -v $tool >/dev/null; then
    echo "flatpak-runtime.sh: $tool not found (Debian: $tool; scripts/deps.sh installs it)" >&2
    exit 1
  fi
done
key=$( (cat "$0"; echo "$packages $suite $arch") | sha256sum | cut -c1-12)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/orvan-flatpak
dir=$cache/runtime-$key
if [ -e "$dir/done" ]; then
  echo "$dir/repo"
  exit 0
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/.making.XXXXXX")
trap 'rm -rf "$work"' EXIT
mode=()
[ "$(id -u)" -eq 0 ] || mode=(--mode=unshare)
# Documentation and translations are of no use to a game's runtime.
mmdebstrap --quiet "${mode[@]}" --variant=essential --include="$packages" \
  --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
  --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/info/*' \
  "$suite" "$work/root" "$mirror" >&2

# A runtime is /usr, with the system's /etc in it: Flatpak mounts it at
# /usr, makes /bin, /lib, ... links into it (Debian 12's /usr is merged) and
# takes /etc from /usr/etc. `build-export --runtime` exports usr/ of a
# build folder (which needs its files/ and var/ as well).
mkdir -p "$work/runtime/files" "$work/runtime/var"
mv "$work/root/usr" "$work/runtime/usr"
mv "$work/root/etc" "$work/runtime/usr/etc"
# Flatpak runs ldconfig from /usr/bin to make the sandbox's loader cache.
[ -e "$work/runtime/usr/bin/ldconfig" ] || ln -s ../sbin/ldconfig "$work/runtime/usr/bin/ldconfig"
cat > "$work/runtime/metadata" <<EOF
[Runtime]
name=$name
runtime=$name/$arch/$branch
sdk=$name/$arch/$branch
EOF
flatpak build-export --runtime "$work/repo" "$work/runtime" "$branch" >&2
mkdir -p "$dir"
rm -rf "$dir/repo"
mv "$work/repo" "$dir/repo"
touch "$dir/done"
echo "$dir/repo"
