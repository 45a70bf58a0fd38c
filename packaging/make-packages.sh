#!/usr/bin/env bash
# Makes the packages from the two built trees: the Debian package from the Linux build and
# the zip for Windows users from the Windows build.
#   make-packages.sh LINUX_BUILD WINDOWS_BUILD OUT_DIR
set -euo pipefail
out=$3
mkdir -p "$out"
for tree in "$1" "$2"; do
  cpack --config "$tree/CPackConfig.cmake" -B "$out" >/dev/null || { echo "make-packages: cpack failed in $tree" >&2; exit 1; }
done
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb "$out"/*.zip
