#!/usr/bin/env bash
# Turns the backtrace of a crash report (crash-*.txt in the game's user folder)
# into function, file and line, with elfutils' eu-addr2line.
#
#   scripts/symbolize.sh <report> [bundle]
#
# Each frame names a module by the path it had on the crashed machine. With a
# bundle (Game.app, or any folder), a module of the same file name inside it is
# used instead, so a developer can read a player's report against the build
# that was shipped, kept with its debug information. A module whose build id
# differs from the one in the report is named in a warning: its lines would be
# wrong. Debug information kept apart from a module is found the usual ways: a
# .gnu_debuglink file beside the module or in its .debug/ folder, or
# /usr/lib/debug/.build-id/ab/cdef....debug (docs/engine-guide.md).
set -euo pipefail

usage() { echo "usage: $0 <report> [bundle]" >&2; exit 2; }
[ $# -ge 1 ] && [ $# -le 2 ] || usage
report=$1
bundle=${2:-}
[ -r "$report" ] || { echo "symbolize: cannot read $report" >&2; exit 1; }
[ -z "$bundle" ] || [ -d "$bundle" ] || { echo "symbolize: $bundle is not a folder" >&2; exit 1; }
command -v eu-addr2line >/dev/null || { echo "symbolize: eu-addr2line not found (Debian package elfutils)" >&2; exit 1; }
grep -q '^backtrace ' "$report" || { echo "symbolize: $report is not a crash report" >&2; exit 1; }

# Build ids of the modules, from the report's module list: "address id path".
declare -A report_id
while read -r _ id path; do
  report_id[$path]=$id
done < <(sed -n '/^modules /,/^$/{/^0x/p}' "$report")

file_build_id() {
  LC_ALL=C eu-readelf -n "$1" 2>/dev/null | awk '/Build ID:/ { print $3; exit }'
}

declare -A local_file warned
local_module() {
  local module=$1 found=""
  if [ -n "${local_file[$module]+set}" ]; then
    printf '%s' "${local_file[$module]}"
    return
  fi
  if [ -n "$bundle" ]; then
    found=$(find "$bundle" -type f -name "$(basename "$module")" -print -quit 2>/dev/null || true)
  fi
  [ -n "$found" ] || found=$module
  local_file[$module]=$found
  printf '%s' "$found"
}

while IFS= read -r line; do
  if [[ ! $line =~ ^#([0-9]+)\ (0x[0-9a-f]+)\ (.+)$ ]]; then
    continue
  fi
  frame=${BASH_REMATCH[1]} address=${BASH_REMATCH[2]} module=${BASH_REMATCH[3]}
  if [ "$module" = "?" ]; then
    printf '#%s %s (no module)\n' "$frame" "$address"
    continue
  fi
  file=$(local_module "$module")
  if [ ! -r "$file" ]; then
    printf '#%s %s+%s (module not found)\n' "$frame" "$(basename "$module")" "$address"
    continue
  fi
  want=${report_id[$module]:-}
  if [ -n "$want" ] && [ "$want" != "-" ] && [ -z "${warned[$file]+set}" ]; then
    warned[$file]=1
    have=$(file_build_id "$file")
    [ "$have" = "$want" ] || echo "symbolize: warning: $file has build id ${have:-none}, the report's module $want" >&2
  fi
  # Every frame but the first holds a return address: the call is the
  # instruction before it.
  lookup=$address
  [ "$frame" -eq 0 ] || lookup=$(printf '0x%x' $((address - 1)))
  where=$(eu-addr2line --pretty-print -f -i -C -e "$file" "$lookup" 2>/dev/null | paste -sd ';' - || true)
  printf '#%s %s in %s+%s\n' "$frame" "${where:-??}" "$(basename "$module")" "$address"
done <"$report"
