#!/usr/bin/env bash
# The Linux packer and the Windows packer (under Wine) make byte-identical output from the
# same folder, run after run, and the packed program runs under Wine with its exact
# arguments and exit code. A main program with icons and version information gives
# identical output too, with its own icon and with one from an .ico file. Both carry the
# entry index beside the payload.
#   packer_identity_test.sh LINUX_PACKER WINDOWS_PACKER WINE_RUN WINE_PREFIX SCRATCH IDENTITY_PROGRAM ICON_FILE
set -euo pipefail
linux_packer=$1 windows_packer=$2 wine_run=$3 prefix=$4 scratch=$5 identity_program=$6 icon_file=$7

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch/app/lib/plugins" "$scratch/app/share"
system32=$prefix/drive_c/windows/system32
cp "$system32/cmd.exe" "$system32/shlwapi.dll" "$scratch/app/"
cp "$system32/msvcrt.dll" "$scratch/app/lib/"
cp "$system32/version.dll" "$scratch/app/lib/plugins/"
# More than one compression job's worth, so that several workers take part.
head -c 3000000 /dev/urandom >"$scratch/app/share/noise.bin"
seq 1 200000 >"$scratch/app/share/numbers.txt"
mkdir -p "$scratch/identity"
cp "$identity_program" "$scratch/identity/fixture.exe"
cp "$icon_file" "$scratch/icon.ico"

cd "$scratch"
"$linux_packer" app --main cmd.exe -o linux1.exe --quiet
"$linux_packer" app --main cmd.exe -o linux2.exe --quiet --threads 1
"$wine_run" "$prefix" "$windows_packer" app --main cmd.exe -o windows.exe --quiet </dev/null
"$linux_packer" app --main cmd.exe -o linux-spec.exe --quiet --target-spec '{CACHE_DIR}\Example\1.0'
"$wine_run" "$prefix" "$windows_packer" app --main cmd.exe -o windows-spec.exe --quiet \
  --target-spec '{CACHE_DIR}\Example\1.0' </dev/null
"$linux_packer" app --main cmd.exe --payload-only linux.payload --quiet
for icon in "" "--icon icon.ico"; do
  name=identity${icon:+-icon}
  # shellcheck disable=SC2086 # the option and its value are two words
  "$linux_packer" identity --main fixture.exe -o "linux-$name.exe" --quiet $icon
  # shellcheck disable=SC2086
  "$wine_run" "$prefix" "$windows_packer" identity --main fixture.exe -o "windows-$name.exe" --quiet $icon </dev/null
  cmp "linux-$name.exe" "windows-$name.exe" || fail "the Linux and Windows packers differ for a program with icons ($name)"
done
cmp -s linux-identity.exe linux-identity-icon.exe && fail "--icon made no difference"
"$wine_run" "$prefix" "$windows_packer" app --main cmd.exe --payload-only windows.payload --quiet </dev/null

cmp linux1.exe linux2.exe || fail "two runs of the Linux packer differ"
cmp linux1.exe windows.exe || fail "the Linux and Windows packers differ"
cmp linux-spec.exe windows-spec.exe || fail "the Linux and Windows packers differ with --target-spec"
cmp linux.payload windows.payload || fail "the payloads of the Linux and Windows packers differ"
"$linux_packer" verify windows.exe --quiet || fail "verify refuses the Windows packer's output"
# The entry index beside the payload is part of what both packers write alike.
for output in windows.exe windows-identity.exe; do
  "$linux_packer" list "$output" | grep -qx 'index: [0-9]* entr[a-z]* in [0-9]* bytes, bound to the payload' \
    || fail "$output carries no entry index bound to its payload"
done

set +e
out=$("$wine_run" "$prefix" ./linux1.exe /c "echo packed & exit 42" </dev/null)
status=$?
set -e
[ "$status" -eq 42 ] || fail "the packed cmd.exe ended with $status, not 42"
[ "$(printf '%s' "$out" | tr -d '\r')" = "packed " ] || fail "the packed cmd.exe printed '$out'"

# The program with its own spec unpacks into {CACHE_DIR}\Example\1.0 and runs from there.
cache_dir=$(find "$prefix/drive_c/users" -maxdepth 3 -type d -path '*/AppData/Local' | head -1)
[ -n "$cache_dir" ] || fail "no AppData/Local folder in the Wine prefix"
rm -rf "$cache_dir/Example"
set +e
out=$("$wine_run" "$prefix" ./windows-spec.exe /c "echo %CD% & exit 43" </dev/null)
status=$?
set -e
[ "$status" -eq 43 ] || fail "the packed cmd.exe with its own spec ended with $status, not 43"
diff -r app "$cache_dir/Example/1.0" || fail "{CACHE_DIR}\Example\1.0 does not hold the application folder"
rm -rf "$cache_dir/Example"
echo "identical: $(stat -c %s linux1.exe) bytes"
