#!/usr/bin/env bash
# Sets up, builds, and runs every test: the cross-built ones under the project's own Wine
# prefix, warmed first and stopped afterwards, then the ones of the Linux build, then the
# Linux ones again under the sanitizers with every fuzz target's corpus replay.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${ONEFILE_BUILD_DIR:-$root/build}
"$root/build.sh"

export WINEPREFIX=$build/wine
. "$root/cmake/wine-env.sh"
# Started once with every stream on /dev/null, Wine's services do not hold the pipes of
# the first test open; otherwise every test costs seconds.
wineserver -p || true  # already running for this prefix
trap 'wineserver -k || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1

ctest --test-dir "$build/windows" --output-on-failure -j2 "$@"
ctest --test-dir "$build/linux" --output-on-failure -j2 "$@"
ctest --test-dir "$build/sanitize" --output-on-failure -j2 "$@"
