#!/usr/bin/env bash
# The demo: builds everything, packs the demo application (onefile-demo.exe and its data
# files in subfolders) with the Linux onefile-pack, and runs the packed executable twice
# under Wine: the first run unpacks, the second finds every file in place and reuses it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${ONEFILE_BUILD_DIR:-$root/build}
"$root/build.sh"

app=$build/windows/demo/app
packer=$build/linux/packer/onefile-pack
packed=$build/demo/onefile-demo.exe
prefix=$build/wine
mkdir -p "$build/demo"

say() { printf '\n== %s\n' "$*"; }

say "The application folder: $app"
(cd "$app" && find . -type f -printf '  %P (%s bytes)\n' | sort)

say "Packing it: onefile-pack $app --main onefile-demo.exe -o $packed"
"$packer" "$app" --main onefile-demo.exe -o "$packed"
"$packer" list "$packed"

export WINEPREFIX=$prefix
# shellcheck source=cmake/wine-env.sh
. "$root/cmake/wine-env.sh"
# The packed demo unpacks into its build's folder below {TEMP}\.onefile_cache; start from an empty one, so that the
# first run has to unpack.
temp=$(wine cmd /c echo %TEMP% </dev/null 2>/dev/null | tr -d '\r')
cache=$(winepath -u "$temp\\.onefile_cache" 2>/dev/null)
rm -rf "$cache"
times() { find "$cache" -type f -printf '%P %TT\n' | sort; }

say "First run: wine $packed hello \"packed world\""
wine "$packed" hello "packed world" </dev/null
first=$(times)

sleep 1
say "Second run: the same command"
wine "$packed" hello "packed world" </dev/null
second=$(times)

say "Files in the cache ($cache) and when they were written"
printf '%s\n' "$second" | sed 's/^/  /'
if [ "$first" = "$second" ]; then
  say "The second run rewrote nothing: it reused every file the first run unpacked."
else
  say "The second run rewrote files:"
  diff <(printf '%s\n' "$first") <(printf '%s\n' "$second") || true
  exit 1
fi
