#!/usr/bin/env bash
# The roots the systems tests enter, made once (or found in the cache); fails
# at once, saying so, when Debian's archive cannot be reached.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
for suite in bullseye bookworm trixie; do
  bash "$here/scripts/debian-root.sh" player "$suite"
done
