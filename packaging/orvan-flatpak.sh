#!/usr/bin/env bash
# Makes a Flatpak of a staged game: the tree that goes to /app, its metadata
# and finish arguments, exported into an OSTree repository and, when asked,
# written as a single-file bundle (.flatpak) for `flatpak install`.
#
#   orvan-flatpak.sh --id ID --command PATH --runtime REF --sdk REF
#                    --branch BRANCH --repo DIR --work DIR [--bundle FILE]
#                    [--finish-arg ARG]... FILES
#
# FILES is what /app holds (the bundle, bin/, share/ with the desktop entry,
# icon and AppStream metadata named by ID); REF is name/arch/branch. Only
# Flatpak's own build commands are used: no flatpak-builder and no SDK need
# be installed, and nothing is built inside a sandbox.
set -euo pipefail

id="" command="" runtime="" sdk="" branch="" repo="" work="" bundle=""
finish=()
while [ $# -gt 1 ]; do
  case "$1" in
    --id) id=$2 ;;
    --command) command=$2 ;;
    --runtime) runtime=$2 ;;
    --sdk) sdk=$2 ;;
    --branch) branch=$2 ;;
    --repo) repo=$2 ;;
    --work) work=$2 ;;
    --bundle) bundle=$2 ;;
    --finish-arg) finish+=("$2") ;;
    *) echo "orvan-flatpak.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
files=${1:-}
for v in id command runtime sdk branch repo work files; do
  if [ -z "${!v}" ]; then echo "orvan-flatpak.sh: --$v is missing" >&2; exit 2; fi
done
if ! command -v flatpak >/dev/null; then
  echo "orvan-flatpak.sh: flatpak not found (Debian: flatpak)" >&2
  exit 1
fi
# The ID names the exported files and the folders the app gets: Flatpak's
# rule (at least three parts of letters, digits, _ and -).
if ! [[ $id =~ ^[A-Za-z_][A-Za-z0-9_-]*(\.[A-Za-z_][A-Za-z0-9_-]*){2,}$ ]]; then
  echo "orvan-flatpak.sh: '$id' is no Flatpak application ID (three or more dot-separated parts)" >&2
  exit 1
fi

rm -rf "$work"
mkdir -p "$work/files"
cp -a "$files/." "$work/files/"
# What flatpak build-init would write, without asking for an installed SDK.
cat > "$work/metadata" <<EOF
[Application]
name=$id
runtime=$runtime
sdk=$sdk
command=$command
EOF
# Writes the sandbox's permissions and exports the desktop entry, icons,
# AppStream metadata and MIME types named by the ID.
flatpak build-finish "${finish[@]}" "$work" >/dev/null
for f in "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml"; do
  if [ ! -e "$work/export/$f" ] && [ ! -e "$work/files/$f" ]; then
    echo "orvan-flatpak.sh: $f is missing from the app" >&2
    exit 1
  fi
done
mkdir -p "$repo"
flatpak build-export "$repo" "$work" "$branch" >/dev/null
if [ -n "$bundle" ]; then
  flatpak build-bundle "$repo" "$bundle" "$id" "$branch"
fi
