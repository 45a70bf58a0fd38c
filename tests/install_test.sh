#!/usr/bin/env bash
# An install into a scratch prefix, used the way a user would: onefile-pack from the
# installed tree packs the demo without --stub from a folder outside the repository, the
# packed program runs under Wine, the man page renders, and a project of its own packs
# through find_package(Onefile).
#   install_test.sh LINUX_BUILD DEMO_APP VERSION CONSUMER_SOURCE WINE_RUN WINE_PREFIX SCRATCH
set -euo pipefail
linux_build=$1 demo_app=$2 version=$3 consumer=$4 wine_run=$5 prefix=$6 scratch=$7
repo=$(cd "$consumer/../.." && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs a packed demo under Wine; it must name its arguments and the launcher that started it.
run_demo() {
  local out
  out=$("$wine_run" "$prefix" "$1" hello "packed world" </dev/null) || fail "$1 ended with $?"
  out=$(printf '%s' "$out" | tr -d '\r')
  [[ $out == *"arguments: [hello] [packed world]"* ]] || fail "$1 printed: $out"
  [[ $out == *"started by the onefile launcher"* ]] || fail "$1 was not started by the launcher: $out"
}

rm -rf "$scratch"
mkdir -p "$scratch/work"
DESTDIR=$scratch/root cmake --install "$linux_build" --prefix /opt/onefile >/dev/null
installed=$scratch/root/opt/onefile

expected="bin/onefile-pack
lib/cmake/Onefile/OnefileConfig.cmake
lib/cmake/Onefile/OnefileConfigVersion.cmake
share/doc/onefile/LICENSE
share/doc/onefile/README.md
share/doc/onefile/THIRD-PARTY-NOTICES.txt
share/doc/onefile/changelog.gz
share/doc/onefile/copyright
share/man/man1/onefile-pack.1.gz
share/onefile/onefile-launcher.exe"
actual=$(cd "$installed" && find . -type f -printf '%P\n' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "the install holds:"$'\n'"$actual"
! grep -rqF "$repo" "$installed/lib/cmake" || fail "the CMake package names the source tree $repo"

# From a folder outside the repository, through PATH, with no --stub.
cp -r "$demo_app" "$scratch/work/app"
cd "$scratch/work"
export PATH=$installed/bin:$PATH
[[ $(onefile-pack --version) == "onefile-pack $version ("* ]] || fail "--version says: $(onefile-pack --version)"
onefile-pack app --main onefile-demo.exe -o out.exe --quiet || fail "the installed packer did not pack"
run_demo out.exe

page=$(MANWIDTH=100 man -l "$installed/share/man/man1/onefile-pack.1.gz" 2>&1) || fail "man -l failed: $page"
for text in "onefile-pack - Packs an application folder" "--payload-only" "EXIT STATUS" \
            "share/onefile/onefile-launcher.exe" "THIRD-PARTY-NOTICES.txt" "list" "verify"; do
  [[ $page == *"$text"* ]] || fail "the man page lacks '$text':"$'\n'"$page"
done

# A user's project, configured against the scratch prefix alone.
cmake -S "$consumer" -B consumer -G Ninja -DCMAKE_PREFIX_PATH="$installed" -DONEFILE_VERSION="$version" \
  -DAPP_DIR="$scratch/work/app" >consumer.log 2>&1 || fail "the consumer project did not configure: $(cat consumer.log)"
cmake --build consumer >>consumer.log 2>&1 || fail "the consumer project did not build: $(cat consumer.log)"
cmp consumer/myapp.exe out.exe || fail "the consumer's program differs from the packer's"
run_demo consumer/myapp.exe

# A target-directory spec the installed packer cannot stamp stops the configure step.
if cmake -S "$consumer" -B consumer-spec -G Ninja -DCMAKE_PREFIX_PATH="$installed" -DONEFILE_VERSION="$version" \
     -DAPP_DIR="$scratch/work/app" -DTARGET_SPEC='{CACHE_DIR}\MyCo\MyApp' >spec.log 2>&1; then
  fail "TARGET_SPEC was accepted by a packer without --target-spec"
fi
grep -q "TARGET_SPEC needs an onefile-pack that knows" spec.log || fail "the TARGET_SPEC failure does not say why: $(cat spec.log)"
echo "installed, packed and ran: $(stat -c %s out.exe) bytes"
