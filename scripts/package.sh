#!/usr/bin/env bash
# Ships the demo game, into build/packages/:
#   OrvanDemo-<version>-linux-<arch>.run   one-file installer (makeself)
#   orvandemo_<version>_<arch>.deb         Debian package (CPack)
# both carrying the AppStream metadata, which is checked here with the
# desktop entry and the package; and into build-portable/packages/:
#   OrvanDemo-<version>-linux-<arch>.run   the portable one-file installer:
#                                          built against Debian 11's glibc
#                                          (2.31), SDL and the rest carried in
#                                          the bundle (README: "Systems")
#
#   scripts/package.sh            all of them
#   scripts/package.sh portable   only the portable installer
#
# The portable build needs a Debian 11 root and SDL 1.2 built in it
# (scripts/debian-root.sh, scripts/portable-frameworks.sh): made from
# Debian's archive the first time, about 15 minutes, then cached in
# ~/.cache/orvan-roots.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

portable() {
  local root frameworks
  root=$(bash scripts/debian-root.sh build)
  frameworks=$(bash scripts/portable-frameworks.sh)
  cmake -S . -B build-portable -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/OrvanPortableToolchain.cmake" \
    -DORVAN_PORTABLE_ROOT="$root" -DORVAN_PORTABLE_FRAMEWORKS="$frameworks" \
    -DORVAN_WERROR=ON -DORVAN_BUILD_TESTS=OFF -DORVAN_BUILD_BENCH=OFF >/dev/null
  cmake --build build-portable -j"$(nproc)" --target OrvanDemo_installer >/dev/null
  echo "== portable"
  ls -l build-portable/packages
}
if [ "${1:-}" = portable ]; then
  portable
  exit 0
fi
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target OrvanDemo_packages >/dev/null

stage=build/engine/OrvanDemo-deb/stage
echo "== appstreamcli validate"
appstreamcli validate --no-net "$stage"/usr/share/metainfo/*.metainfo.xml
echo "== desktop-file-validate"
desktop-file-validate "$stage"/usr/share/applications/*.desktop && echo "no errors"
echo "== lintian"
status=0
report=$(lintian --fail-on error build/packages/*.deb 2>&1) || status=$?
# It warns when it runs as root; the check itself is the same.
printf '%s\n' "$report" | grep -v "running with root privileges" || echo "no errors or warnings"
[ "$status" -eq 0 ] || { echo "lintian found errors" >&2; exit 1; }
echo "== packages"
ls -l build/packages
portable
cat <<'TEXT'

Install as a player (into ~/.local) or, as root, system-wide (/opt, /usr/local):
  build-portable/packages/OrvanDemo-*.run   on Debian 11 and later, with or without SDL
  build/packages/OrvanDemo-*.run            on systems like this one, with SDL 1.2
                                            (options: -- --prefix FOLDER --yes)
Install the Debian package:
  sudo apt install ./build/packages/orvandemo_*.deb
TEXT
