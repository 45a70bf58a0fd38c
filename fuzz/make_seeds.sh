#!/usr/bin/env bash
# Seeds from real programs, made at build time: the cross build's small programs as they
# are, one of them packed by the packer with an application of two files, and the payload
# of that application. The raw entry lists have committed seeds only (fuzz/corpus).
# Usage: make_seeds.sh PACKER PROGRAM_DIR SEED_DIR
set -euo pipefail

pack=$1 programs=$2 seeds=$3
mkdir -p "$seeds"/{pe_reader_fuzz,payload_fuzz,entry_list_fuzz,resource_writer_fuzz}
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
touch "$seeds/.done"
