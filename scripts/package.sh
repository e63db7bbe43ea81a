#!/usr/bin/env bash
# Ships the demo game three ways, into build/packages/:
#   OrvanDemo-<version>-linux-<arch>.run   one-file installer (makeself)
#   orvandemo_<version>_<arch>.deb         Debian package (CPack)
# both carrying the AppStream metadata, which is checked here with the
# desktop entry and the package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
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
cat <<'TEXT'

Install as a player (into ~/.local) or, as root, system-wide (/opt, /usr/local):
  build/packages/OrvanDemo-*.run                      (options: -- --prefix FOLDER --yes)
Install the Debian package:
  sudo apt install ./build/packages/orvandemo_*.deb
TEXT
