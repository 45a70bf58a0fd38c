#!/usr/bin/env bash
# The stub is reproducible: built again from the same sources in another build folder it
# is the same file, byte for byte, and its PE time stamp is 0; built with SOURCE_DATE_EPOCH
# set, its time stamp is that value and no byte differs but the time stamp and the
# image's checksum.
#   reproducible_stub_test.sh SOURCE_DIR TOOLCHAIN_FILE DEPS_PREFIX REFERENCE_STUB SCRATCH
set -euo pipefail
source_dir=$1 toolchain=$2 deps=$3 reference=$4 scratch=$5

fail() { echo "FAIL: $*" >&2; exit 1; }

# Where the "PE\0\0" signature lies: the DOS header holds its offset at 0x3c.
signature() { od -An -tu4 -j60 -N4 "$1" | tr -d ' '; }
# The COFF header's time stamp, as a decimal number: 4 bytes at 8 past the signature.
time_stamp() { od -An -tu4 -j$(($(signature "$1") + 8)) -N4 "$1" | tr -d ' '; }

# Builds the stub alone into the folder $1, with the environment that follows.
build_stub() {
  local dir=$1
  shift
  rm -rf "$dir"
  env "$@" cmake -S "$source_dir" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DONEFILE_DEPS_PREFIX="$deps" >/dev/null
  env "$@" cmake --build "$dir" --target onefile-launcher >/dev/null
}

[ "$(time_stamp "$reference")" = 0 ] || fail "$reference has the time stamp $(time_stamp "$reference"), not 0"

build_stub "$scratch/plain" -u SOURCE_DATE_EPOCH
rebuilt=$scratch/plain/launcher/onefile-launcher.exe
cmp "$reference" "$rebuilt" || fail "the stub rebuilt in $scratch/plain differs from $reference"

epoch=1700000000
build_stub "$scratch/dated" SOURCE_DATE_EPOCH=$epoch
dated=$scratch/dated/launcher/onefile-launcher.exe
[ "$(time_stamp "$dated")" = $epoch ] || fail "built with SOURCE_DATE_EPOCH=$epoch, the time stamp is $(time_stamp "$dated")"
# The time stamp, and the image's checksum that covers it (64 bytes into the optional
# header, which follows the signature and the 20-byte COFF header).
pe=$(signature "$reference")
stamp=$((pe + 8)) checksum=$((pe + 24 + 64))
while read -r position _; do
  at=$((position - 1))
  { [ "$at" -ge "$stamp" ] && [ "$at" -lt $((stamp + 4)) ]; } || { [ "$at" -ge "$checksum" ] && [ "$at" -lt $((checksum + 4)) ]; } ||
    fail "built with SOURCE_DATE_EPOCH, byte $at differs; only the time stamp and the checksum may"
done < <(cmp -l "$reference" "$dated" || true)

rm -rf "$scratch"
echo "the stub rebuilt elsewhere is byte-identical ($(stat -c %s "$reference") bytes, time stamp 0); with SOURCE_DATE_EPOCH its time stamp is that value"
