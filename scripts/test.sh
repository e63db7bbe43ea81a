#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every
# test: once as built, once under AddressSanitizer and UndefinedBehaviorSanitizer
# (less the packaging tests).
# Then the integration tests once more with the launcher under valgrind's
# memcheck, and each fuzz target for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

# The portable installer the systems tests try: built against a Debian 11
# root, with SDL 1.2 built there (the first time about 15 minutes, then
# cached in ~/.cache/orvan-roots).
bash scripts/package.sh portable
portable_run=$(ls build-portable/packages/OrvanDemo-*.run)

cmake -S . -B build -DORVAN_WERROR=ON -DORVAN_BUILD_TESTS=ON -DORVAN_PORTABLE_RUN="$PWD/$portable_run" >/dev/null
cmake --build build -j"$jobs"
# Includes the label "games": two real games whose sources are fetched from
# Debian's source packages (once per version, cached in ~/.cache), built with
# the porting kit and run in the launcher; a failed fetch fails the run.
(cd build && ctest --output-on-failure -j"$jobs" -LE 'packaging|systems|desktops|flatpak')
# The game as a real Flatpak: the first run makes a runtime of Debian 12's
# packages (a few minutes, cached in ~/.cache/orvan-flatpak), later runs
# about a minute.
(cd build && ctest --output-on-failure -j"$jobs" -L flatpak)
# The packaging tests install the demo as the system's package (/opt,
# /usr/games): after the others, which look at /opt too.
# One at a time: the Debian package puts the game's file type into the
# system's MIME database, which the player-install test reads too (about
# 30 s in all).
(cd build && ctest --output-on-failure -L packaging)
# The portable installer installed, played and removed in minimal roots of
# Debian 11, 12 and 13 without SDL (label systems): the roots are made once
# (about 150 MB each, a few minutes) and cached in ~/.cache/orvan-roots; then
# about two minutes. A Debian archive that cannot be reached fails it, saying so.
(cd build && ctest --output-on-failure -L systems)
bash scripts/memcheck.sh build

cmake -S . -B build-asan -DORVAN_WERROR=ON -DORVAN_SANITIZE=ON -DORVAN_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Not the packaging tests: they check shell scripts and packages, and start
# the same launcher code the runs above check.
(cd build-asan && ctest --output-on-failure -j"$jobs" -LE "packaging|desktops|systems|flatpak")

# Six targets, five seconds each: enough for a regression in a reader to show.
bash scripts/fuzz.sh 5
