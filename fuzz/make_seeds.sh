#!/usr/bin/env bash
# Seeds from real programs, made at build time: the cross build's small programs as they
# are, one of them packed by the packer with an application of two files, and the payload
# of that application. The raw entry lists, the entry indexes, the build settings and the
# file records have committed seeds only (fuzz/corpus).
# The identity readers' seeds start with the byte that picks the reader
# (fuzz/identity_fuzz.cpp): programs with icons and version information, .ico files and
# the launcher's manifest; icon groups and version resources are committed.
# Usage: make_seeds.sh PACKER PROGRAM_DIR SEED_DIR IDENTITY_PROGRAM SOURCE_DIR
set -euo pipefail

pack=$1 programs=$2 seeds=$3 identity_program=$4 source=$5
# A folder for every target, empty for those whose seeds are all committed (fuzz/corpus):
# the corpus replays and fuzz/run.sh name it, and libFuzzer refuses a missing one.
mkdir -p "$seeds"/{pe_reader_fuzz,payload_fuzz,entry_list_fuzz,resource_writer_fuzz,identity_fuzz,entry_index_fuzz}
mkdir -p "$seeds"/{build_settings_fuzz,command_line_fuzz,file_record_fuzz}
app=$(mktemp -d)
trap 'rm -rf "$app"' EXIT
mkdir -p "$app/data"
cp "$programs/fuzz-seed-program.exe" "$app/seed.exe"
printf 'a small data file\n' >"$app/data/notes.txt"

for program in fuzz-seed-program fuzz-seed-program-paged; do
  cp "$programs/$program.exe" "$seeds/pe_reader_fuzz/"
  cp "$programs/$program.exe" "$seeds/resource_writer_fuzz/"
done
"$pack" "$app" --main seed.exe --quiet --payload-only "$seeds/payload_fuzz/packer-payload.qfz"
"$pack" "$app" --main seed.exe --quiet --stub "$programs/fuzz-seed-program-paged.exe" -o "$seeds/pe_reader_fuzz/packed.exe"
cp "$seeds/pe_reader_fuzz/packed.exe" "$seeds/resource_writer_fuzz/"

seed() {  # reader byte (octal), input file, seed name
  { printf "\\$1"; cat "$2"; } >"$seeds/identity_fuzz/$3"
}
seed 000 "$identity_program" program-with-icons.exe
seed 000 "$programs/fuzz-seed-program.exe" program-with-version.exe
seed 001 "$source/tests/fixtures/app.ico" bitmaps.ico
seed 001 "$source/tests/fixtures/other.ico" bitmaps-and-png.ico
seed 004 "$source/resources/onefile-launcher.manifest" launcher.manifest
touch "$seeds/.done"
