#!/usr/bin/env bash
# A Windows program of ours uses no 256- or 512-bit vector register: mingw-w64's gcc does
# not align the stack spills of 32-byte vectors (GCC bug 54412), so such code can crash
# at random on Windows, and Wine does not show it. The program must hold the CRC-32's
# 128-bit folding (pclmulqdq, which objdump names by its immediate, as pclmullqhqdq and
# the like), so a disassembly that misses the code cannot pass.
#   vector_width_test.sh OBJDUMP PROGRAM
set -euo pipefail
objdump=$1 program=$2

fail() { echo "FAIL: $*" >&2; exit 1; }

disassembly=$("$objdump" -d --no-show-raw-insn "$program") || fail "$objdump could not disassemble $program"
grep -qE 'pclmul[a-z]*dq' <<<"$disassembly" || fail "no pclmulqdq in $program: its CRC-32 is not libdeflate's folding"
wide=$(grep -E '%[yz]mm[0-9]' <<<"$disassembly" || true)
[ -z "$wide" ] || fail "$program uses $(wc -l <<<"$wide") instructions on ymm or zmm registers, the first:"$'\n'"$(head -n 5 <<<"$wide")"
echo "$program: $(grep -c 'xmm' <<<"$disassembly") instructions on xmm registers, none on ymm or zmm"
