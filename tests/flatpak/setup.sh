#!/usr/bin/env bash
# Sets up what the Flatpak tests (tests/integration/flatpak_test.cc) run in:
# a Flatpak installation of their own (FLATPAK_USER_DIR, no system bus
# needed) in WORK, holding the Debian 12 runtime of scripts/flatpak-runtime.sh
# and a game made of the launcher and the test engine, shipped with
# packaging/orvan-flatpak.sh as orvan_add_flatpak ships one.
#
#   setup.sh WORK SOURCE_DIR LAUNCHER TEST_ENGINE
set -euo pipefail
work=$1 source=$2 launcher=$3 engine=$4
id=com.brambleford.FlatpakTestGame
runtime=com.brambleford.Debian.Platform

fail() { echo "Flatpak tests cannot run: $*" >&2; exit 1; }
command -v flatpak >/dev/null || fail "flatpak not found (Debian: flatpak; scripts/deps.sh installs it)"
command -v bwrap >/dev/null || fail "bwrap not found (Debian: bubblewrap)"
# What a real Flatpak needs that a bubblewrap imitation does not.
[ -s /etc/machine-id ] || fail "/etc/machine-id is empty or missing (systemd-machine-id-setup, or dbus-uuidgen --ensure=/etc/machine-id)"
if ! bwrap --dev-bind / / --unshare-pid --proc /proc true 2>/dev/null; then
  fail "bwrap cannot make a sandbox with its own /proc here (no user namespaces, or this container hides the host's /proc)"
fi

repo=$(bash "$source/scripts/flatpak-runtime.sh" | tail -n 1)
arch=$(flatpak --default-arch)

rm -rf "$work"
mkdir -p "$work"
export FLATPAK_USER_DIR=$work/user
export HOME=$work/home
mkdir -p "$HOME"
flatpak --user remote-add --no-gpg-verify orvan-runtime "$repo"
flatpak --user install --noninteractive -y orvan-runtime "$runtime//12" >/dev/null

# The game's /app: the bundle, its command and what the desktop reads.
stage=$work/stage
app=$stage/Game.app
mkdir -p "$app/Contents/MacOS" "$app/Contents/Resources" "$stage/bin" \
  "$stage/share/applications" "$stage/share/metainfo" "$stage/share/icons/hicolor/64x64/apps"
cp "$launcher" "$app/Contents/MacOS/Game"
cp "$engine" "$app/Contents/Resources/zizuzo.so"
ln -s ../Game.app/Contents/MacOS/Game "$stage/bin/Game"
cp "$source/packaging/orvan-game.png" "$stage/share/icons/hicolor/64x64/apps/$id.png"
cat > "$stage/share/applications/$id.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Test Game
Exec=Game --orvan-open-files %F
Icon=$id
Categories=Game;
EOF
cat > "$stage/share/metainfo/$id.metainfo.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<component type="desktop-application">
  <id>$id</id>
  <name>Test Game</name>
  <summary>The launcher's test game</summary>
  <metadata_license>CC0-1.0</metadata_license>
  <launchable type="desktop-id">$id.desktop</launchable>
</component>
EOF
# The game's permissions less --persist=Library, which the tests give
# `flatpak run` when they want it.
bash "$source/packaging/orvan-flatpak.sh" --id "$id" --command Game \
  --runtime "$runtime/$arch/12" --sdk "$runtime/$arch/12" --branch test \
  --repo "$work/repo" --work "$work/build" --bundle "$work/Game.flatpak" \
  --finish-arg --socket=x11 --finish-arg --share=ipc "$stage"
flatpak --user install --noninteractive -y --bundle "$work/Game.flatpak" >/dev/null
flatpak --user info "$id" >/dev/null
echo "Flatpak tests set up in $work"
