#!/usr/bin/env bash
# Where a packed program's launcher loads its libraries from, as a user meets it, read
# from Wine's loader trace (WINEDEBUG=+pid,+loaddll names every module each process
# loads and the file it took). Wine writes the trace to the Unix standard error of the
# process tree, not to the Windows standard error a test program captures, hence a script.
#   library_search_test.sh planted WINE_PREFIX SCRATCH PACKED_DEMO MARKER_DLL
#     The packed demo in a folder beside copies of a DLL that leaves a marker file when
#     loaded, named after DLLs that the launcher or the system DLLs it uses load by name,
#     started from that folder, as from Explorer in Downloads: it runs, twice (a first
#     start, then a warm one), no marker appears, and the launcher's process loads no
#     module from that folder.
#   library_search_test.sh warm WINE_PREFIX SCRATCH WINDOWS_PACKER PROBE IMPORT_FLOOR
#     A warm start of a packed program with an entry index loads the modules that a
#     program importing only KERNEL32, ntdll and msvcrt loads, and nothing else; its
#     first start, which writes every file, loads no user32, which only the error box of
#     a failed start needs.
set -euo pipefail
mode=$1 prefix=$2 scratch=$3
shift 3

fail() { echo "FAIL: $*" >&2; exit 1; }
export WINEPREFIX=$prefix
. "$(dirname "${BASH_SOURCE[0]}")/../cmake/wine-env.sh"

# The Windows path of a Linux path, through Wine's drive Z:.
windows_path() { echo "Z:${1//\//\\}"; }

# traced_run TRACE PROGRAM [ARGS...]: runs the program with the loader traced into TRACE
# and every Windows-side stream on files; the exit status is the program's.
traced_run() {
  local trace=$1
  shift
  WINEDEBUG=+pid,+loaddll wine "$@" </dev/null >run-out.txt 2>"$trace"
}

# The process that loaded PROGRAM (a file name) as its main module, in hex as the trace
# writes it.
process_of() {
  local trace=$1 name=$2
  grep -aiE "^[0-9a-f]+:[0-9a-f]+:trace:loaddll:[^ ]+ Loaded L\"[^\"]*\\\\\\\\${name//./\\.}\"" "$trace" | head -n 1 | cut -d: -f1
}

# The files, with their Windows paths as the trace gives them, that process PID loaded.
modules_of() {
  local trace=$1 pid=$2
  grep -a "^$pid:[0-9a-f]*:trace:loaddll:[^ ]* Loaded L\"" "$trace" | sed 's/^[^"]*"\([^"]*\)".*/\1/; s/\\\\/\\/g'
}

module_names() { sed 's/.*\\//' | tr 'A-Z' 'a-z' | sort -u; }

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"

case $mode in
planted)
  demo=$1 marker=$2
  # Names that the launcher and the system DLLs it uses (SHELL32 and those it imports,
  # userenv) ask for by name. Not among them: the DLLs that its own imports import
  # (Wine's msvcrt imports ucrtbase), which the system's loader
  # looks for before the launcher's first instruction, its own folder first; Wine then
  # loads its builtin in place of a planted one, and Windows has them as known DLLs.
  planted=(shcore version imm32 userenv shlwapi user32 gdi32 win32u uxtheme propsys profapi cryptbase dwmapi
           shell32 comctl32 zlib1 ole32 combase oleaut32 rpcrt4 setupapi msimg32 bcrypt)
  folder=$scratch/Downloads-planted
  mkdir -p "$folder" temp
  cp "$demo" "$folder/demo-setup.exe"
  for name in "${planted[@]}"; do cp "$marker" "$folder/$name.dll"; done
  temp=$(windows_path "$scratch/temp")
  for start in first second; do
    status=0
    (cd "$folder" && traced_run "$scratch/trace-$start.txt" cmd /c "set TEMP=$temp&& set TMP=$temp&& demo-setup.exe") \
      || status=$?
    [ "$status" -eq 0 ] || fail "the $start start ended with status $status: $(cat "$folder/run-out.txt")"
    pid=$(process_of "trace-$start.txt" demo-setup.exe)
    [ -n "$pid" ] || fail "no loader trace of the launcher in the $start start"
    modules_of "trace-$start.txt" "$pid" >"modules-$start.txt"
    echo "the $start start's launcher (process $pid) loaded $(wc -l <"modules-$start.txt") modules"
    from_folder=$(grep -ai '\\Downloads-planted\\' "modules-$start.txt" | grep -vi '\\demo-setup\.exe$' || true)
    [ -z "$from_folder" ] || fail "the $start start's launcher loaded from its own folder:"$'\n'"$from_folder"
    markers=$(cd "$folder" && ls ./*.loaded 2>/dev/null || true)
    [ -z "$markers" ] || fail "planted DLLs ran in the $start start: $markers"
  done
  echo "no planted DLL ran and the launcher loaded nothing from its own folder (${#planted[@]} names planted)"
  ;;
warm)
  packer=$1 probe=$2 floor=$3
  mkdir -p app cache
  cp "$probe" app/probe.exe
  echo data >app/data.txt
  wine "$packer" app --main probe.exe -o packed.exe --quiet --target-spec "$(windows_path "$scratch/cache")" \
    </dev/null >pack-out.txt 2>&1 || fail "the pack failed: $(cat pack-out.txt)"
  traced_run trace-first.txt packed.exe || fail "the first start failed"
  first=$(process_of trace-first.txt packed.exe)
  [ -n "$first" ] || fail "no loader trace of the first start's launcher"
  if modules_of trace-first.txt "$first" | module_names | grep -qx user32.dll; then
    fail "the first start loaded user32.dll, which only a failed start's error box needs"
  fi
  traced_run trace-warm.txt packed.exe '"two words"' x || fail "the warm start failed"
  traced_run trace-floor.txt "$floor" || fail "the import floor failed"
  launcher=$(process_of trace-warm.txt packed.exe)
  floor_process=$(process_of trace-floor.txt "$(basename "$floor")")
  [ -n "$launcher" ] && [ -n "$floor_process" ] || fail "no loader trace of the launcher or of the floor program"
  modules_of trace-warm.txt "$launcher" | module_names | grep -vx packed.exe >warm.txt
  modules_of trace-floor.txt "$floor_process" | module_names | grep -vx "$(basename "$floor" | tr 'A-Z' 'a-z')" >floor.txt
  for import in kernel32.dll msvcrt.dll; do
    grep -qx "$import" floor.txt || fail "the floor program's trace lacks $import: $(tr '\n' ' ' <floor.txt)"
  done
  beyond=$(comm -23 warm.txt floor.txt)
  [ -z "$beyond" ] || fail "a warm start loaded $(tr '\n' ' ' <<<"$beyond")beyond what its imports load: $(tr '\n' ' ' <floor.txt)"
  echo "a warm start loaded $(tr '\n' ' ' <warm.txt)and nothing else"
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
