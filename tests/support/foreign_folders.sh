#!/usr/bin/env bash
# foreign_folders.sh FOLDER: target folders that other accounts could change, made from
# the Linux side, for the tests of the launcher's target check. Wine shows a folder's Unix
# mode and owner as its security: mode 777 lets Everyone do anything, and a uid other than
# the one Wine runs as is another account. Changing the owner needs root; elsewhere the
# marker "foreign-owner" is left out and that case skips.
set -euo pipefail
folder=$1
other_uid=65534
[ "$(id -u)" -eq "$other_uid" ] && other_uid=65533

rm -rf "$folder"
mkdir -p "$folder"
cd "$folder"
# A target that Everyone may write into.
mkdir -p open-target/temp/.onefile_cache
chmod 777 open-target/temp/.onefile_cache
# A target that another account owns.
mkdir -p foreign-target/temp/.onefile_cache
if chown "$other_uid" foreign-target/temp/.onefile_cache 2>/dev/null; then touch foreign-owner; fi
# No target yet, in a folder where Everyone may rename or delete what is inside.
mkdir -p open-parent/temp
chmod 777 open-parent/temp
# A private target in such a folder.
mkdir -p open-parent-private/temp/.onefile_cache
chmod 777 open-parent-private/temp
chmod 700 open-parent-private/temp/.onefile_cache
# Old builds of the application "probe" unused for 30 days, for the removal of old builds:
# one that Everyone may write into, one that another account owns (the test makes the
# user's own).
mkdir -p old-builds/temp/.onefile_cache
for id in 000000000000000a 000000000000000b; do
  mkdir old-builds/temp/.onefile_cache/probe-$id
  echo kept >old-builds/temp/.onefile_cache/probe-$id/file.txt
done
chmod 777 old-builds/temp/.onefile_cache/probe-000000000000000a
if ! chown "$other_uid" old-builds/temp/.onefile_cache/probe-000000000000000b 2>/dev/null; then rm -f foreign-owner; fi
touch -d '30 days ago' old-builds/temp/.onefile_cache/probe-*
