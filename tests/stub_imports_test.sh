#!/usr/bin/env bash
# The stub imports KERNEL32, ADVAPI32 and msvcrt and nothing else. Windows looks for an
# imported DLL, and for the DLLs that DLL imports by name, in the program's own folder
# first: a packed program in a Downloads folder would load a planted shcore.dll through
# an import of SHELL32. Every other library the launcher loads from the system folder
# when it needs it (base/system_libraries.h).
#   stub_imports_test.sh OBJDUMP PROGRAM
set -euo pipefail
objdump=$1 program=$2

fail() { echo "FAIL: $*" >&2; exit 1; }

headers=$("$objdump" -p "$program") || fail "$objdump could not read $program"
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
grep -qix 'kernel32.dll' <<<"$imports" || fail "no import of KERNEL32 read from $program: the import table was missed"
others=$(grep -vixE 'kernel32\.dll|advapi32\.dll|msvcrt\.dll' <<<"$imports" || true)
[ -z "$others" ] || fail "$program imports $(tr '\n' ' ' <<<"$others")beyond KERNEL32, ADVAPI32 and msvcrt"
echo "$program imports $(tr '\n' ' ' <<<"$imports")and nothing else"
