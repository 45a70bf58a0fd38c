#!/usr/bin/env bash
# Fails on an include or a link line that points up or sideways in the layers of
# cmake/layers.txt: prints each one as "file: what -> where" and exits 1.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

declare -A stack_of level_of
level=0
while read -r stack folders; do
  level=$((level + 1))
  for folder in $folders; do
    stack_of[$folder]=$stack
    level_of[$folder]=$level
  done
done < <(grep -v '^#' cmake/layers.txt | grep -v '^[[:space:]]*$')

# Whether `from` may use `to`, both layered folders.
allowed() {
  local from=$1 to=$2
  [ "$from" = "$to" ] && return 0
  [ "${level_of[$to]}" -lt "${level_of[$from]}" ] || return 1
  [ "${stack_of[$to]}" = shared ] || [ "${stack_of[$to]}" = "${stack_of[$from]}" ]
}

failures=0
fail() {
  echo "layer-check: $1" >&2
  failures=$((failures + 1))
}

# Which folder each project library is made in: a library of a layered folder is that
# folder's; one of cmake/ (interface settings) may be linked from anywhere; any other
# (tests/, bench/) from no layered folder.
declare -A folder_of_library
while IFS=: read -r file _ line; do
  name=$(sed -E 's/^[[:space:]]*(add_library|onefile_add_launcher_layer)\([[:space:]]*([^ )]+).*/\2/' <<<"$line")
  folder_of_library[$name]=$(dirname "$file")
done < <(grep -rn -E '^[[:space:]]*(add_library|onefile_add_launcher_layer)\(' --include=CMakeLists.txt --include='*.cmake' \
           format base paths folder_security unpacking old_builds child launcher packer tests bench fuzz demo cmake)

for folder in "${!stack_of[@]}"; do
  for file in "$folder"/*.h "$folder"/*.cpp "$folder"/*.c; do
    [ -e "$file" ] || continue
    case $file in *_test.cpp) continue ;; esac
    while IFS= read -r included; do
      to=$(dirname "$included")
      [ -d "$to" ] || continue  # a library's own header
      if [ -z "${stack_of[$to]+x}" ]; then
        fail "$file: includes $included from $to/, which stands above every layer"
      elif ! allowed "$folder" "$to"; then
        fail "$file: includes $included, from layer $to/ which is not below $folder/"
      fi
    done < <(sed -n -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/p' "$file")
  done

  cmake_file=$folder/CMakeLists.txt
  [ -f "$cmake_file" ] || continue
  # Every word of each link command, the command's own target included.
  while IFS= read -r library; do
    [ -n "${folder_of_library[$library]+x}" ] || continue  # a system or package library
    to=${folder_of_library[$library]}
    [ "$to" = cmake ] && continue
    if [ -z "${stack_of[$to]+x}" ]; then
      fail "$cmake_file: links $library, made in $to/, which stands above every layer"
    elif ! allowed "$folder" "$to"; then
      fail "$cmake_file: links $library, made in layer $to/ which is not below $folder/"
    fi
  done < <(awk '
    /^[[:space:]]*(target_link_libraries|onefile_add_launcher_layer)\(/ { inside = 1; depth = 0 }
    inside {
      line = $0
      sub(/#.*/, "", line)
      depth += gsub(/\(/, " ", line) - gsub(/\)/, " ", line)
      n = split(line, words, /[[:space:]]+/)
      for (i = 1; i <= n; i++) if (words[i] != "") print words[i]
      if (depth <= 0) inside = 0
    }' "$cmake_file")
done

if [ "$failures" -gt 0 ]; then
  echo "layer-check: $failures use(s) that do not point down (layers in cmake/layers.txt)" >&2
  exit 1
fi
echo "layer-check: every include and link points down"
