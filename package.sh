#!/usr/bin/env bash
# Sets up, builds both trees, then makes the packages into build/packages: the Debian
# package (the Linux packer, the stub, the man page and the CMake package) and the zip
# for Windows users (onefile-pack.exe beside the stub).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${ONEFILE_BUILD_DIR:-$root/build}
"$root/build.sh"
"$root/packaging/make-packages.sh" "$build/linux" "$build/windows" "$build/packages"
