#!/usr/bin/env bash
# Sets up, then builds the three trees: build/windows (launcher, Windows packer, tests)
# with the cross compiler, build/linux (the packer for this machine and its tests), and
# build/sanitize (that packer and its tests again under the sanitizers, and the fuzz targets).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${ONEFILE_BUILD_DIR:-$root/build}
"$root/setup.sh"

# Configured on every run, so a setting added here reaches a build folder made before it.
configure() {  # folder, then extra cmake arguments
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
}

configure "$build/windows" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DONEFILE_DEPS_PREFIX="$build/deps/zstd;$build/deps/libdeflate" \
  -DONEFILE_WINE_PREFIX="$build/wine"
# The Linux packer carries the Windows build's launcher by default, and its tests compare
# it with the Windows packer run under the same Wine prefix.
configure "$build/linux" \
  -DONEFILE_WINDOWS_BUILD_DIR="$build/windows" \
  -DONEFILE_WINE_PREFIX="$build/wine"
# The packer once more, with clang under the address and undefined-behaviour sanitizers:
# its Linux tests, and the fuzz targets with their corpus replays (fuzz/). The seed
# programs come from the cross build.
configure "$build/sanitize" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DONEFILE_SANITIZE=ON -DONEFILE_WINDOWS_BUILD_DIR="$build/windows"

echo "build: building $build/windows"
cmake --build "$build/windows"
echo "build: building $build/linux"
cmake --build "$build/linux"
echo "build: building $build/sanitize"
cmake --build "$build/sanitize"
