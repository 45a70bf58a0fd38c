#!/usr/bin/env bash
# linked_tombstones.sh FOLDER: tombstones holding Unix symbolic links to a folder and to a
# file outside them, made from the Linux side for the removal's tests: Wine itself makes no
# links. The folder is made anew on every run, since a removal may delete parts of it.
set -euo pipefail
folder=$1

rm -rf "$folder"
mkdir -p "$folder/outside"
cd "$folder"
echo precious >outside/precious.txt
echo linked >outside/linked.txt
for kind in folder-link file-link; do
  mkdir -p "$kind-0123456789abcdef.removing/sub"
  echo a >"$kind-0123456789abcdef.removing/a.txt"
done
ln -s ../../outside folder-link-0123456789abcdef.removing/sub/folder-link
ln -s ../../outside/linked.txt file-link-0123456789abcdef.removing/sub/file-link
