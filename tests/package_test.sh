#!/usr/bin/env bash
# The packages as a user receives them: the Debian package, unpacked (not installed),
# holds what the install rules put in /usr, depends on what its packer links, passes
# lintian without errors or warnings, and its packer packs without --stub; the zip holds
# onefile-pack.exe, the stub and the documents, and onefile-pack.exe from it packs under Wine.
#   package_test.sh MAKE_PACKAGES LINUX_BUILD WINDOWS_BUILD VERSION DEMO_APP WINE_RUN WINE_PREFIX SCRATCH
set -euo pipefail
make_packages=$1 linux_build=$2 windows_build=$3 version=$4 demo_app=$5 wine_run=$6 prefix=$7 scratch=$8

fail() { echo "FAIL: $*" >&2; exit 1; }
listing() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort); }

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
"$make_packages" "$linux_build" "$windows_build" packages >/dev/null
cp -r "$demo_app" app

deb=packages/onefile_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb among: $(ls packages)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libzstd1 libdeflate0; do
  [[ $depends == *"$library "* ]] || fail "the package does not depend on $library: $depends"
done
dpkg-deb -x "$deb" deb
DESTDIR=$scratch/rules cmake --install "$linux_build" --prefix /usr >/dev/null
[ "$(listing deb)" = "$(listing rules)" ] || fail "the package and the install rules differ:"$'\n'"$(diff <(listing deb) <(listing rules))"
deb/usr/bin/onefile-pack app --main onefile-demo.exe -o from-deb.exe --quiet || fail "the packaged packer did not pack"
deb/usr/bin/onefile-pack verify from-deb.exe --quiet || fail "the packaged packer's output does not verify"
lintian --fail-on error,warning "$deb" >lintian.log 2>&1 || fail "lintian: $(cat lintian.log)"
sed 's/^/lintian: /' lintian.log

zip=packages/onefile-$version-win64.zip
[ -f "$zip" ] || fail "no $zip among: $(ls packages)"
unzip -q "$zip" -d zip
expected="onefile-$version-win64/LICENSE
onefile-$version-win64/README.md
onefile-$version-win64/THIRD-PARTY-NOTICES.txt
onefile-$version-win64/onefile-launcher.exe
onefile-$version-win64/onefile-pack.exe"
[ "$(listing zip)" = "$expected" ] || fail "the zip holds:"$'\n'"$(listing zip)"
"$wine_run" "$prefix" "zip/onefile-$version-win64/onefile-pack.exe" app --main onefile-demo.exe -o from-zip.exe \
  --quiet </dev/null || fail "onefile-pack.exe from the zip did not pack"
cmp from-zip.exe from-deb.exe || fail "the zip's and the package's packers differ"
out=$("$wine_run" "$prefix" ./from-zip.exe zipped </dev/null | tr -d '\r') || fail "the packed demo ended with $?"
[[ $out == *"arguments: [zipped]"* ]] || fail "the packed demo printed: $out"
echo "packages: $(stat -c '%n %s bytes' "$deb" "$zip" | tr '\n' ' ')"
