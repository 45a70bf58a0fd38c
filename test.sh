#!/usr/bin/env bash
# Checks the layers, sets up, builds, and runs every test: the cross-built ones under the
# project's own Wine prefix, warmed first and stopped afterwards, then the ones of the Linux
# build, then the Linux ones again under the sanitizers with every fuzz target's corpus
# replay.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${ONEFILE_BUILD_DIR:-$root/build}
# The layers first: an include or a link that points up or sideways fails at once.
"$root/cmake/layer-check.sh"
"$root/build.sh"

export WINEPREFIX=$build/wine
# shellcheck source=cmake/wine-env.sh
. "$root/cmake/wine-env.sh"
# shellcheck source=cmake/wine-warm.sh
. "$root/cmake/wine-warm.sh"

ctest --test-dir "$build/windows" --output-on-failure -j2 "$@"
ctest --test-dir "$build/linux" --output-on-failure -j2 "$@"
ctest --test-dir "$build/sanitize" --output-on-failure -j2 "$@"
