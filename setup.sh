#!/usr/bin/env bash
# Prepares this machine and the build folder for the cross build: Debian packages,
# zstd and libdeflate built for Windows from Debian's own source packages, and a private
# Wine prefix.
# Safe to run again: a second run checks, finds everything in place and changes nothing.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${ONEFILE_BUILD_DIR:-$root/build}
deps=$build/deps
prefix=$build/wine

packages=(
  cmake ninja-build make g++ pkg-config dpkg-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev wine64 wine
  zstd libzstd-dev zlib1g-dev libdeflate-dev googletest libcli11-dev libxxhash-dev
  clang libclang-rt-dev
  help2man file lintian man-db unzip
  osslsigncode openssl
  xvfb
)
sources_list=/etc/apt/sources.list.d/onefile-sources.sources

say() { printf 'setup: %s\n' "$*"; }
die() { printf 'setup: error: %s\n' "$*" >&2; exit 1; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing_packages() {
  local p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

# Source entries mirror the machine's own binary entries, main suites only: the
# security archive does not serve the source files its index names.
write_source_entries() {
  local out
  out=$(awk '
    function flush() {
      if (types ~ /(^| )deb( |$)/ && uris != "" && suites != "") {
        printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", uris, suites, comps
        if (signed != "") printf "Signed-By: %s\n", signed
        printf "\n"
      }
      types = uris = suites = comps = signed = ""
    }
    /^#/ { next }
    /^[[:space:]]*$/ { flush(); next }
    /^Types:/ { sub(/^Types:[[:space:]]*/, ""); types = $0 }
    /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); uris = $0 }
    /^Components:/ { sub(/^Components:[[:space:]]*/, ""); comps = $0 }
    /^Signed-By:/ { sub(/^Signed-By:[[:space:]]*/, ""); signed = $0 }
    /^Suites:/ {
      sub(/^Suites:[[:space:]]*/, ""); n = split($0, s, /[[:space:]]+/); suites = ""
      for (i = 1; i <= n; i++) if (s[i] !~ /-security$/ && s[i] != "") suites = suites (suites == "" ? "" : " ") s[i]
    }
    END { flush() }
  ' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  if [ -f /etc/apt/sources.list ]; then
    out+=$(awk '$1 == "deb" && $3 !~ /-security$/ { $1 = "deb-src"; print }' /etc/apt/sources.list | sed 's/^/# one-line: /' || true)
  fi
  [ -n "$out" ] || die "no Debian package sources found to derive a source entry from"
  # One-line entries go to a .list file of their own; stanzas to a .sources file.
  printf '%s\n' "$out" | grep -v '^# one-line: ' | as_root tee "$sources_list" >/dev/null
  if printf '%s\n' "$out" | grep -q '^# one-line: '; then
    printf '%s\n' "$out" | sed -n 's/^# one-line: //p' | as_root tee "${sources_list%.sources}.list" >/dev/null
  fi
}

install_packages() {
  local missing need_update=0
  missing=$(missing_packages)
  { [ -f "$deps/zstd/.done" ] && [ -f "$deps/libdeflate/.done" ]; } || [ -f "$sources_list" ] \
    || { write_source_entries; need_update=1; }
  [ -n "$missing" ] && need_update=1
  if [ "$need_update" -eq 1 ]; then
    say "updating the package index"
    as_root apt-get update -qq
  fi
  if [ -n "$missing" ]; then
    say "installing:" $missing
    # shellcheck disable=SC2086
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
  fi
}

# The launcher links zstd statically, so it is built once with the cross compiler
# from Debian's own sources and kept in the build folder for every later build.
build_zstd() {
  [ -f "$deps/zstd/.done" ] && return
  say "building zstd for Windows from Debian's source package"
  rm -rf "$deps/zstd-src" "$deps/zstd-build" "$deps/zstd"
  mkdir -p "$deps/zstd-src"
  (cd "$deps/zstd-src" && apt-get source -qq libzstd >/dev/null 2>&1) \
    || die "apt-get source libzstd failed (are deb-src entries in $sources_list reachable?)"
  local src
  src=$(find "$deps/zstd-src" -mindepth 1 -maxdepth 1 -type d -name 'libzstd-*' -o -mindepth 1 -maxdepth 1 -type d -name 'zstd-*' | head -n 1)
  [ -n "$src" ] || die "zstd sources not found under $deps/zstd-src"
  cmake -S "$src/build/cmake" -B "$deps/zstd-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$deps/zstd" \
    -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF \
    -DZSTD_LEGACY_SUPPORT=OFF -DZSTD_MULTITHREAD_SUPPORT=ON >/dev/null
  cmake --build "$deps/zstd-build" >/dev/null
  cmake --install "$deps/zstd-build" >/dev/null
  rm -rf "$deps/zstd-build"
  touch "$deps/zstd/.done"
}

# The launcher's CRC-32 is libdeflate's, linked statically and built here like zstd. Its
# 1.14 has no CMake project: its Makefile builds the static library alone, with the
# toolchain file's compiler.
#
# A Windows hazard that Wine does not show: mingw-w64's gcc does not align the stack
# spills of 32-byte vectors (GCC bug 54412), so code that uses 256- or 512-bit registers
# can crash at random on Windows. The launcher keeps its vector code at 128 bits:
# libdeflate 1.14 chooses at run time between CRC-32 paths that fold with PCLMULQDQ on
# 128-bit registers (one SSE, one VEX-encoded), and DISABLE_ZLIB leaves out the zlib
# wrapper and with it the only 256-bit code, Adler-32's AVX2 path. No -mavx2 or -march:
# those would let the compiler use 256-bit registers anywhere. The VectorWidth tests fail
# when the stub or the Windows packer holds a ymm or zmm register.
build_libdeflate() {
  [ -f "$deps/libdeflate/.done" ] && return
  say "building libdeflate for Windows from Debian's source package"
  rm -rf "$deps/libdeflate-src" "$deps/libdeflate"
  mkdir -p "$deps/libdeflate-src"
  (cd "$deps/libdeflate-src" && apt-get source -qq libdeflate >/dev/null 2>&1) \
    || die "apt-get source libdeflate failed (are deb-src entries in $sources_list reachable?)"
  local src cc
  # The C compiler the toolchain file names, so that the two builds cannot drift apart.
  cc=$(sed -n 's/^set(CMAKE_C_COMPILER \(.*\))$/\1/p' "$root/cmake/mingw-w64-x86_64.cmake")
  [ -n "$cc" ] || die "no CMAKE_C_COMPILER in cmake/mingw-w64-x86_64.cmake"
  src=$(find "$deps/libdeflate-src" -mindepth 1 -maxdepth 1 -type d -name 'libdeflate-*' | head -n 1)
  [ -n "$src" ] || die "libdeflate sources not found under $deps/libdeflate-src"
  # For a mingw-w64 compiler the Makefile names the static library libdeflatestatic.lib.
  make -C "$src" -j2 CC="$cc" AR=x86_64-w64-mingw32-ar DISABLE_SHARED=1 DISABLE_ZLIB=1 \
    libdeflatestatic.lib >/dev/null
  mkdir -p "$deps/libdeflate/include" "$deps/libdeflate/lib"
  cp "$src/libdeflate.h" "$deps/libdeflate/include/"
  cp "$src/libdeflatestatic.lib" "$deps/libdeflate/lib/libdeflate.a"
  make -C "$src" clean >/dev/null
  touch "$deps/libdeflate/.done"
}

# A private prefix keeps every test away from the user's own ~/.wine.
create_wine_prefix() {
  [ -f "$prefix/.done" ] && return
  say "creating the Wine prefix $prefix"
  rm -rf "$prefix"
  mkdir -p "$prefix"
  (
    export WINEPREFIX=$prefix
    # shellcheck source=cmake/wine-env.sh
    . "$root/cmake/wine-env.sh"
    wineboot -i </dev/null >/dev/null 2>&1 || true
    wineserver -w
  )
  [ -f "$prefix/system.reg" ] || die "wineboot did not create the prefix in $prefix"
  touch "$prefix/.done"
}

# A new prefix of Debian's Wine reports Windows 7; users run Windows 10 and 11, and some
# programs refuse to start on 7. A prefix made before this step gets it on the next run.
set_windows_10() {
  local key='"CurrentVersion"="10.0"'
  grep -q "$key" "$prefix/system.reg" && return
  say "setting the Wine prefix $prefix to Windows 10"
  (
    export WINEPREFIX=$prefix
    # shellcheck source=cmake/wine-env.sh
    . "$root/cmake/wine-env.sh"
    wine winecfg -v win10 </dev/null >/dev/null 2>&1 || true
    wineserver -w
  )
  grep -q "$key" "$prefix/system.reg" || die "winecfg did not set the Wine prefix in $prefix to Windows 10"
}

install_packages
build_zstd
build_libdeflate
create_wine_prefix
set_windows_10
