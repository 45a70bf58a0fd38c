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
# Wine's desktop process inherits the output streams of the program it starts for; one
# started by a test would hold ctest's pipe open long after the test. So it starts here,
# for a program that keeps the desktop in use until the server stops.
ready=$build/windows/desktop-hold.out
rm -f "$ready"
wine "$build/windows/tests/desktop-hold.exe" </dev/null >"$ready" 2>/dev/null &
for _ in $(seq 600); do
  [ -s "$ready" ] && break
  sleep 0.1
done
[ -s "$ready" ] || { echo "test.sh: Wine's desktop did not start within 60 s" >&2; exit 1; }

ctest --test-dir "$build/windows" --output-on-failure -j2 "$@"
ctest --test-dir "$build/linux" --output-on-failure -j2 "$@"
ctest --test-dir "$build/sanitize" --output-on-failure -j2 "$@"
