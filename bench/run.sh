#!/usr/bin/env bash
# The benchmarks, in one command: builds, makes the corpora, packs them with the probe
# child in front, runs launcher and floor programs in alternation under the project's
# Wine prefix, and writes the results table to bench/results/<date>-<machine>.md.
#
#   bench/run.sh           every figure, the window table included
#   bench/run.sh start     the start overhead alone, into <date>-<machine>-start.md
#   bench/run.sh windows   the window table alone, into <date>-<machine>-windows.md
#   bench/run.sh sizes     the window table's sizes alone, into <date>-<machine>-sizes.md: packing
#                          only, so it needs no quiet machine (a size does not depend on load)
#   bench/run.sh hash      the cost of binding the entry index to its payload alone (XXH3-64 per
#                          MB, here and under Wine), into <date>-<machine>-hash.md
#   bench/run.sh warm      the warm-start tax alone (packed start against the main program started
#                          directly) on the runtime-shaped corpus, corpus A and 5,000 small files,
#                          and corpus A's peak memory warm, into <date>-<machine>-warm.md
#   bench/run.sh cold      first starts alone: the launcher against the single-threaded cold floor on
#                          the same three corpora, the baseline stub beside it, the goals, corpus A's
#                          peak memory cold against A/10's, and the launcher built with 1, 2 and 4
#                          writer threads, into <date>-<machine>-cold.md
#   bench/run.sh upkeep    what the upkeep of build folders (use mark, last start, old builds) adds
#                          to a warm start, in-process, into <date>-<machine>-upkeep.md
#
# BENCH_RUNS: runs per program (default 7); BENCH_START_RUNS and BENCH_START_BATCHES: the
# start overhead, a few milliseconds in a noise of tens, is taken in batches of runs
# (default 7 batches of 51); BENCH_LEVEL: compression level (default 9, the packer's);
# BENCH_PACKER: the onefile-pack that packs and is timed (default: the one this tree
# builds); BENCH_BASELINE_STUB: another launcher stub (an earlier build's, say), packed with
# the same corpora A and B, the probe alone, the runtime-shaped corpus and the 5,000 small
# files, whose warm and cold starts, warm-start tax, memory and start overhead run in the
# same alternation and get rows of their own.
# The window table: BENCH_WINDOW_CORPORA (default "app a b"), BENCH_WINDOW_LEVELS (default
# "3 9 19"), BENCH_WINDOW_LOGS (default 20 to 27), BENCH_WINDOW_RUNS (default 5).
# The index's binding: BENCH_HASH_MIB (default 256), BENCH_HASH_RUNS (default 9).
# The upkeep of build folders: BENCH_UPKEEP_PROCESSES fresh processes (default 21) of
# BENCH_UPKEEP_RUNS calls each (default 101).
# The ranged check: BENCH_RANGE_RUNS checks per way (default 15) and BENCH_RANGE_MIB, the
# range sizes in MiB (default "2 4 8 16").
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ONEFILE_BUILD_DIR:-$root/build}
runs=${BENCH_RUNS:-7}
level=${BENCH_LEVEL:-9}  # the packer's default level
packer=${BENCH_PACKER:-$build/linux/packer/onefile-pack}
start_runs=${BENCH_START_RUNS:-51}
start_batches=${BENCH_START_BATCHES:-7}
window_corpora=${BENCH_WINDOW_CORPORA:-app a b}
window_levels=${BENCH_WINDOW_LEVELS:-3 9 19}
window_logs=${BENCH_WINDOW_LOGS:-20 21 22 23 24 25 26 27}
window_runs=${BENCH_WINDOW_RUNS:-5}
hash_mib=${BENCH_HASH_MIB:-256}
hash_runs=${BENCH_HASH_RUNS:-9}
upkeep_runs=${BENCH_UPKEEP_RUNS:-101}
upkeep_processes=${BENCH_UPKEEP_PROCESSES:-21}
range_runs=${BENCH_RANGE_RUNS:-15}
range_mib=${BENCH_RANGE_MIB:-2 4 8 16}
mode=${1:-all}
work=$build/bench
bin=$build/windows/bench
test_probe=$build/windows/tests/probe.exe
stub=$build/windows/launcher/onefile-launcher.exe
baseline_stub=${BENCH_BASELINE_STUB:-}
system32=$build/wine/drive_c/windows/system32

say() { printf 'bench: %s\n' "$*" >&2; }

case $mode in
  all | start | windows | sizes | hash | warm | cold | upkeep | ranges) ;;
  *) echo "usage: bench/run.sh [start | windows | sizes | hash | warm | cold | upkeep | ranges]" >&2 && exit 1 ;;
esac

"$root/build.sh" >&2

export WINEPREFIX=$build/wine
# shellcheck source=../cmake/wine-env.sh
. "$root/cmake/wine-env.sh"
# shellcheck source=../cmake/wine-warm.sh
. "$root/cmake/wine-warm.sh"

win() { printf 'Z:%s' "${1//\//\\}"; }
harness() { wine "$bin/bench-harness.exe" "$@" </dev/null; }

# Packs the folder SOURCE, whose main program is probe.exe, into the launcher OUT made
# from STUB. Every launcher unpacks into the one folder the harness and the floors look in,
# not a folder of its build's own, and is a GUI program as the floors and the pass-through
# are, although the probe is a console program.
pack_with() {  # STUB SOURCE OUT [--window-log N]
  "$packer" "$2" --main probe.exe -o "$3" --stub "$1" --level "$level" --target-spec '{TEMP}\.onefile_cache' \
    --subsystem windows --quiet "${@:4}" >&2
}
pack() { pack_with "$stub" "$@"; }  # SOURCE OUT [--window-log N]

# Corpus A and its subsets: the DLLs of Wine's system folder taken in name order, each
# that still fits under the byte limit. The same Wine version gives the same files on
# every machine.
copy_dlls() {  # OUT BYTE_LIMIT
  local out=$1 limit=$2 total=0 size name
  rm -rf "$out"
  mkdir -p "$out"
  while IFS= read -r name; do
    size=$(stat -c %s "$system32/$name")
    [ $((total + size)) -gt "$limit" ] && continue
    cp "$system32/$name" "$out/"
    total=$((total + size))
  done < <(cd "$system32" && find . -maxdepth 1 -type f -name '*.dll' -printf '%f\n' | LC_ALL=C sort)
}

# The application corpus, shaped like a typical application of 30 to 60 MB: its main
# program, three large DLLs, Wine's small programs (under 100 KB) as its tools, and 1,000
# generated text files of 1 to 64 KiB as its data.
make_app_corpus() {  # OUT
  local out=$1 name
  rm -rf "$out"
  mkdir -p "$out/lib" "$out/tools"
  for name in msxml3.dll windowscodecs.dll msi.dll; do cp "$system32/$name" "$out/lib/"; done
  find "$system32" -maxdepth 1 -type f -name '*.exe' -size -100k -exec cp {} "$out/tools/" \;
  "$build/linux/bench/text-corpus" "$out/data" 1000 >&2
}

# A corpus shaped like a single-executable runtime with its script: one program of 62 MB
# (Wine's DLLs in name order, cut to that size, so it compresses as code does) and a small
# script beside it, behind the probe as the main program.
make_runtime_corpus() {  # OUT
  local out=$1 total=0 name
  rm -rf "$out"
  mkdir -p "$out"
  : >"$out/runtime.exe"
  while IFS= read -r name; do
    [ "$total" -ge 62000000 ] && break
    cat "$system32/$name" >>"$out/runtime.exe"
    total=$((total + $(stat -c %s "$system32/$name")))
  done < <(cd "$system32" && find . -maxdepth 1 -type f -name '*.dll' -printf '%f\n' | LC_ALL=C sort)
  truncate -s 62000000 "$out/runtime.exe"
  "$build/linux/bench/text-corpus" "$out/script" 1 7 16 >&2
}

make_corpora() {
  mkdir -p "$work"
  if [ ! -f "$work/corpora.done" ]; then
    say "making the corpora"
    copy_dlls "$work/corpus-a" 200000000
    copy_dlls "$work/corpus-a10" 20000000
    copy_dlls "$work/corpus-small" 3000000
    make_app_corpus "$work/corpus-app"
    rm -rf "$work/corpus-b" "$work/corpus-one"
    "$build/linux/bench/text-corpus" "$work/corpus-b" 20000 >&2
    mkdir -p "$work/corpus-one"
    touch "$work/corpora.done"
  fi
  if [ ! -f "$work/corpora-warm.done" ]; then
    say "making the warm-start corpora"
    make_runtime_corpus "$work/corpus-runtime"
    rm -rf "$work/corpus-text5k"
    "$build/linux/bench/text-corpus" "$work/corpus-text5k" 5000 20240601 16 >&2
    touch "$work/corpora-warm.done"
  fi
  # The main program of every corpus: the probe, stripped as a release build would be.
  if [ ! -f "$work/packed.done" ] || [ "$stub" -nt "$work/packed.done" ] || [ "$test_probe" -nt "$work/packed.done" ] \
    || [ "$packer" -nt "$work/packed.done" ] || [ ! -f "$work/launcher-text5k-metadata.exe" ]; then
    say "packing the corpora"
    for corpus in a a10 small app b one runtime text5k; do
      x86_64-w64-mingw32-strip -o "$work/corpus-$corpus/probe.exe" "$test_probe"
    done
    pack "$work/corpus-a" "$work/launcher-a.exe"
    pack "$work/corpus-a10" "$work/launcher-a10.exe"
    # The same two with a window that both fill: their memory must then be the same.
    pack "$work/corpus-a" "$work/launcher-a-w24.exe" --window-log 24
    pack "$work/corpus-a10" "$work/launcher-a10-w24.exe" --window-log 24
    pack "$work/corpus-small" "$work/launcher-small.exe"
    pack "$work/corpus-b" "$work/launcher-b.exe"
    pack "$work/corpus-one" "$work/launcher-one.exe"
    pack "$work/corpus-runtime" "$work/launcher-runtime.exe"
    pack "$work/corpus-text5k" "$work/launcher-text5k.exe"
    for corpus in runtime a text5k; do
      pack "$work/corpus-$corpus" "$work/launcher-$corpus-metadata.exe" --reuse-check metadata
    done
    touch "$work/packed.done"
  fi
  if [ "$mode" = cold ]; then
    local writers corpus out writers_stub
    for writers in 1 2 4; do
      writers_stub=$bin/onefile-launcher-writers$writers.exe
      for corpus in runtime a text5k; do
        out=$work/launcher-$corpus-w$writers.exe
        [ "$out" -nt "$writers_stub" ] && [ "$out" -nt "$packer" ] && [ "$out" -nt "$work/corpora-warm.done" ] && continue
        say "packing $corpus with the launcher of $writers writer threads"
        pack_with "$writers_stub" "$work/corpus-$corpus" "$out"
      done
    done
  fi
  if [ -n "$baseline_stub" ]; then
    say "packing corpora A and B, the probe alone, the runtime and the small files with the baseline stub"
    for corpus in a b one runtime text5k; do
      pack_with "$baseline_stub" "$work/corpus-$corpus" "$work/launcher-$corpus-baseline.exe"
    done
  fi
}

# A fresh work folder per figure, and the target trees moved aside there deleted after.
figure() {  # COMMAND ID LABEL [--cold] PROGRAMS...
  local command=$1 id=$2 label=$3 count=$runs
  shift 3
  [ "$command" = start ] && count=$start_runs
  local dir=$work/run-$command-$id batches=()
  [ "$command" = start ] && batches=(--batches "$start_batches")
  rm -rf "$dir"
  say "$command: $label"
  harness "$command" --label "$label" --runs "$count" "${batches[@]}" --work "$(win "$dir")" "$@"
  rm -rf "$dir"
}

payload_mib() {  # LAUNCHER: size of the program beyond the stub, near enough the payload
  awk -v a="$(stat -c %s "$1")" -v b="$(stat -c %s "$stub")" 'BEGIN { printf "%.1f", (a - b) / 1048576 }'
}

milliseconds() { echo $(($(date +%s%N) / 1000000)); }

summary() {  # VALUES...: "median (min–max)" of whole numbers
  local sorted
  sorted=$(printf '%s\n' "$@" | sort -n)
  printf '%s (%s–%s)' "$(sed -n "$((($# + 1) / 2))p" <<<"$sorted")" "$(head -n 1 <<<"$sorted")" "$(tail -n 1 <<<"$sorted")"
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

# The packer on corpus A against tar and zstd at the same level and the largest window,
# in alternation; tar takes the files in name order, as the packer does, so the sizes
# compare the same stream of files.
packer_figure() {
  local out=$work/packer-compare
  mkdir -p "$out"
  local tar_times=() pack_times=() start
  for _ in $(seq "$runs"); do
    start=$(milliseconds)
    tar -C "$work" --sort=name -c corpus-a | zstd -q -T0 "-$level" --zstd=wlog=27 >"$out/corpus-a.tar.zst"
    tar_times+=($(($(milliseconds) - start)))
    start=$(milliseconds)
    "$packer" "$work/corpus-a" --main probe.exe --payload-only "$out/corpus-a.payload" --level "$level" --quiet
    pack_times+=($(($(milliseconds) - start)))
  done
  local tar_bytes pack_bytes
  tar_bytes=$(stat -c %s "$out/corpus-a.tar.zst")
  pack_bytes=$(stat -c %s "$out/corpus-a.payload")
  printf '| tar --sort=name -c \\| zstd -T0 -%s --zstd=wlog=27 | %s | %s | | | |\n' "$level" "$(summary "${tar_times[@]}")" "$tar_bytes"
  awk -v ours="$(median "${pack_times[@]}")" -v theirs="$(median "${tar_times[@]}")" -v size="$pack_bytes" \
    -v tar="$tar_bytes" -v level="$level" -v times="$(summary "${pack_times[@]}")" 'BEGIN {
      ratio = ours / theirs; difference = 100 * (size - tar) / tar
      printf "| onefile-pack --level %s | %s | %d | %.3f | %+.2f %% | %s |\n", level, times, size, ratio, difference,
        (ratio <= 1.1 && difference <= 1) ? "met" : "missed" }'
  rm -rf "$out"
}

cell() {  # ROW N: the first word of field N of a markdown table row, the empty one before its first bar being 1
  awk -F'|' -v n="$2" '{ split($(n), words, " "); print words[1] }' <<<"$1"
}

# The packer's window against what it costs at each level: the output's size, the warm
# and cold start against their floors (remade from the same payload), and the launcher's
# peak private memory, which follows the window as far as the payload fills it.
window_table() {
  local corpus window_level log out rows best row size warm cold memory
  local dir=$work/windows
  mkdir -p "$dir"
  if [ "$mode" = sizes ]; then
    echo "| corpus | level | window log | output bytes | size against the level's best |"
    echo "|---|---|---|---|---|"
  else
    echo "| corpus | level | window log | output bytes | size against the level's best | warm ms (floor ms) | warm ratio | cold ms (floor ms) | cold ratio | peak private MiB, warm |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
  fi
  for corpus in $window_corpora; do
    for window_level in $window_levels; do
      rows=()
      best=
      for log in $window_logs; do
        out=$dir/launcher-$corpus-$window_level-$log.exe
        say "window table: corpus $corpus, level $window_level, window log $log"
        level=$window_level pack "$work/corpus-$corpus" "$out" --window-log "$log"
        size=$(stat -c %s "$out")
        [ -z "$best" ] || [ "$size" -lt "$best" ] && best=$size
        if [ "$mode" = sizes ]; then
          rows+=("$corpus $window_level $log $size")
          rm -f "$out"
          continue
        fi
        warm=$(runs=$window_runs figure warm "w-$corpus" "$corpus" "$(win "$out")" "$(win "$bin/floor-warm.exe")")
        cold=$(runs=$window_runs figure cold "w-$corpus" "$corpus" "$(win "$out")" "$(win "$bin/floor-cold.exe")")
        memory=$(runs=$window_runs figure memory "w-$corpus" "$corpus" "$(win "$out")")
        # The medians and ratios out of the harness's rows: ms (min–max) cells, then the ratio.
        rows+=("$corpus $window_level $log $size $(cell "$warm" 4) $(cell "$warm" 5) $(cell "$warm" 6)
          $(cell "$cold" 4) $(cell "$cold" 5) $(cell "$cold" 6) $(cell "$memory" 5)")
        rm -f "$out"
      done
      # Sizes are compared with the best of the level, known only once every window ran.
      for row in "${rows[@]}"; do
        if [ "$mode" = sizes ]; then
          awk -v best="$best" '{ printf "| %s | %s | %s | %d | %+.2f %% |\n", $1, $2, $3, $4, 100 * ($4 - best) / best }' <<<"$row"
          continue
        fi
        awk -v best="$best" 'BEGIN { RS = "" } {
          printf "| %s | %s | %s | %d | %+.2f %% | %s (%s) | %s | %s (%s) | %s | %s |\n", $1, $2, $3, $4,
            100 * ($4 - best) / best, $5, $6, $7, $8, $9, $10, $11 }' <<<"$row"
      done
    done
  done
  rm -rf "$dir"
}

# The upkeep of build folders on a day when nothing is due (the folder and its sweep stamp
# recent, as after the first start of the day), in fresh processes: a launcher pays the
# first call, which includes the first touch of the code's pages.
build_upkeep() {
  local cache=$work/run-upkeep/temp/.onefile_cache row first=()
  rm -rf "$work/run-upkeep"
  mkdir -p "$cache/probe-0123456789abcdef"
  touch "$cache/probe.swept"
  for _ in $(seq "$upkeep_processes"); do
    row=$(wine "$bin/build-upkeep.exe" "$(win "$cache/probe-0123456789abcdef")" "$upkeep_runs" </dev/null | tr -d '\r')
    first+=("$(cell "$row" 3)")
  done
  echo "| build folder upkeep of a warm start, in-process | first call µs, median of $upkeep_processes processes (min–max) | later calls µs in the last process, median (min–max) |"
  echo "|---|---|---|"
  echo "| use mark and two time queries, nothing due |$(summary "${first[@]}") |$(awk -F'|' '{ print $4 }' <<<"$row")|"
  rm -rf "$work/run-upkeep"
}

# One file checked whole on one worker, whole on two (what the thread costs) and in ranges
# on two, for files of a few sizes: where a split pays, and which range size pays best.
ranged_check() {
  local dir=$work/ranges megabytes
  mkdir -p "$dir"
  echo "| file MB | workers | checked | ms, median (min–max) | ratio to the file whole on 2 workers |"
  echo "|---|---|---|---|---|"
  for megabytes in 8 16 32 62; do
    head -c $((megabytes * 1000000)) /dev/urandom >"$dir/file.bin"
    # shellcheck disable=SC2086 # one argument per range size
    wine "$bin/ranged-check.exe" "$(win "$dir/file.bin")" "$range_runs" $range_mib </dev/null | tr -d '\r'
  done
  rm -rf "$dir"
}

machine() {
  local cpu
  cpu=$(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
  echo "- Machine: $cpu, $(nproc) cores, $(free -g | awk '/^Mem:/ {print $2}') GiB memory"
  echo "- System: $(. /etc/os-release && echo "$PRETTY_NAME"), Linux $(uname -r)"
  echo "- Wine: $(wine --version); compiler: $(x86_64-w64-mingw32-g++-posix -dumpversion) (mingw-w64, posix threads)"
  echo "- zstd $(zstd --version | grep -o 'v[0-9.]*'), libdeflate $(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[[:space:]]*"\(.*\)"/\1/p' \
    "$build/deps/libdeflate/include/libdeflate.h") for the CRC-32"
  echo "- Load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- First touch of a fresh page under Wine: $(harness page-cost | tr -d '\r') µs (bare hardware: well under 1 µs)"
  case $mode in
    sizes) echo "- Sizes only: packing, with nothing run, so the machine's load does not change a figure" && return ;;
    hash) echo "- Hashing only: $hash_runs runs over a buffer of $hash_mib MiB already in memory, on one core" && return ;;
    upkeep) echo "- In-process only: $upkeep_processes processes of $upkeep_runs calls of the upkeep a warm start adds, times in microseconds" && return ;;
    ranges) echo "- In-process only: $range_runs checks per way, in alternation, of a file of random bytes in the system's file cache; times in milliseconds, thread start and join included" && return ;;
    warm | cold) echo "- Runs per program: $runs per figure, in alternation; times are wall milliseconds" ;;
    windows) echo "- Runs per program: $window_runs per figure, in alternation; times are wall milliseconds" ;;
    start) echo "- Runs per program: $start_batches batches of $start_runs, in alternation; times are wall milliseconds" ;;
    *) echo "- Runs per program: $runs ($start_batches batches of $start_runs for the start overhead), in alternation; times are wall milliseconds" ;;
  esac
  echo "  from CreateProcessW to the end of the process, the child's run included"
}

start_overhead() {
  local baseline=()
  [ -n "$baseline_stub" ] && baseline=(--baseline "$(win "$work/launcher-one-baseline.exe")")
  echo "| payload | launcher ms | ratio to the child alone | warm floor ms | pass-through ms | child alone ms | launcher − pass-through ms, median of batch medians (range) | launcher − floor ms, the same | goal | result |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  figure start one "the probe alone ($(stat -c %s "$work/corpus-one/probe.exe") bytes)" "${baseline[@]}" \
    "$(win "$work/launcher-one.exe")" "$(win "$bin/passthrough.exe")" "$(win "$bin/floor-warm.exe")"
}

warm_notes() {
  echo "- Warm-start tax: each packed program and its main program, the probe, started directly from the"
  echo "  filled cache, in alternation; the tax is the median of the paired differences. With"
  echo "  BENCH_BASELINE_STUB, the baseline launcher of the same payload takes its turn over the same cache."
  echo "- The pass-through starts the same probe from the cache, in the same alternation: it pays the"
  echo "  second process that any launcher adds (under Wine about as much as the probe's own start),"
  echo "  so what the launcher adds over it is the share of the tax that the launcher's own work sets."
  echo "  It imports KERNEL32 and msvcrt alone; a warm start of the launcher loads them and ntdll, which"
  echo "  every process has loaded."
  echo "- Each figure starts after a first start and, 2.5 s later, one more: a build with the metadata reuse"
  echo "  check reads every file at the first start after the racy span, and reuses them from then on. Its"
  echo "  rows take the same payload's build with the content check as their baseline, over the same cache."
  echo "- Runtime-shaped corpus: the probe, a program of 62 MB (Wine's DLLs in name order, cut to"
  echo "  size) and one small script. Corpus A: Wine's DLLs up to 200 MB. Small files: 5,000"
  echo "  generated text files of 1 to 16 KiB, 100 to a folder."
}

window_notes() {
  if [ "$mode" = sizes ]; then
    echo "- Window table, sizes only: each corpus packed at each level and window log; the size is against"
    echo "  the smallest output of the same level."
  else
    echo "- Window table: each corpus packed at each level and window log, $window_runs runs per figure. The warm and"
    echo "  cold ratios are to the floors remade from the same payload; the size is against the smallest output"
    echo "  of the same level."
  fi
  echo "- Corpus app: the probe, msxml3, windowscodecs and msi from Wine's system folder, Wine's programs"
  echo "  under 100 KB, and 1,000 generated text files of 1 to 64 KiB. Corpus a: the DLLs of Wine's system"
  echo "  folder up to 200 MB. Corpus b: 20,000 generated text files of 1 to 64 KiB."
}

# The entry index holds the XXH3-64 hash of the payload, which binds it to that payload;
# what that costs per MB of payload, natively and in the Windows build under Wine.
index_hash() {
  echo "| build | buffer | runs | ms per MB, median (min–max) | GB/s | XXH3-64 of the buffer |"
  echo "|---|---|---|---|---|---|"
  "$build/linux/bench/index-hash" "Linux, $(g++ -dumpfullversion)" "$hash_mib" "$hash_runs"
  wine "$bin/index-hash.exe" "Windows build under Wine" "$hash_mib" "$hash_runs" </dev/null | tr -d '\r'
}

# The measure of a warm start: what the packed program costs over its main program
# started directly from the unpacked folder, and the launcher's memory on corpus A warm.
warm_tax() {
  local corpus label baseline row
  echo "| corpus | warm start ms, median (min–max) | direct start ms | pass-through ms | tax ms, median of pairs (min–max) | ratio to direct | over the pass-through ms, the same | ratio to the pass-through | tax as a share of the baseline's |"
  echo "|---|---|---|---|---|---|---|---|---|"
  for corpus in runtime a text5k; do
    case $corpus in
      runtime) label="runtime-shaped: a program of 62 MB and a script" ;;
      a) label="corpus A: Wine's DLLs, 200 MB" ;;
      text5k) label="5,000 text files of 1 to 16 KiB" ;;
    esac
    baseline=()
    [ -n "$baseline_stub" ] && baseline=(--baseline "$(win "$work/launcher-$corpus-baseline.exe")")
    figure tax "$corpus" "$label" "${baseline[@]}" "$(win "$work/launcher-$corpus.exe")" "$(win "$bin/passthrough.exe")"
  done
  # The metadata reuse check, with the same payload's build of the content check as its
  # baseline over the same cache.
  declare -A over_passthrough
  for corpus in runtime a text5k; do
    row=$(figure tax "$corpus-metadata" "$(corpus_label "$corpus"), metadata reuse check" \
      --baseline "$(win "$work/launcher-$corpus.exe")" "$(win "$work/launcher-$corpus-metadata.exe")" \
      "$(win "$bin/passthrough.exe")")
    echo "$row"
    over_passthrough[$corpus]=$(cell "$(sed -n 1p <<<"$row")" 8)
    over_passthrough[$corpus-content]=$(cell "$(sed -n 2p <<<"$row")" 8)
  done
  echo
  echo "| goal | measured over the pass-through, median of pairs | result |"
  echo "|---|---|---|"
  within "5,000 small files, metadata reuse check: at most the pass-through + 100 ms" "${over_passthrough[text5k]}" 100
  within "corpus A, metadata reuse check: at most the pass-through + 10 ms" "${over_passthrough[a]}" 10
  echo
  echo "| program | cache | peak working set MiB | peak private MiB |"
  echo "|---|---|---|---|"
  figure memory tax-a "launcher, corpus A" "$(win "$work/launcher-a.exe")"
  [ -z "$baseline_stub" ] || figure memory tax-a-baseline "baseline launcher, corpus A" "$(win "$work/launcher-a-baseline.exe")"
}

corpus_label() {  # CORPUS
  case $1 in
    runtime) echo "runtime-shaped: a program of 62 MB and a script" ;;
    a) echo "corpus A: Wine's DLLs, 200 MB" ;;
    text5k) echo "5,000 text files of 1 to 16 KiB" ;;
  esac
}

within() {  # TEXT MEASURED LIMIT: a row of a goals table, met when MEASURED ≤ LIMIT
  awk -v text="$1" -v ours="$2" -v limit="$3" 'BEGIN { printf "| %s | %+.1f ms | %s |\n", text, ours, ours <= limit ? "met" : "missed" }'
}

goal() {  # TEXT MEASURED LIMIT REFERENCE: a row of a goals table, met when MEASURED / REFERENCE ≤ LIMIT
  awk -v text="$1" -v ours="$2" -v limit="$3" -v reference="$4" 'BEGIN {
    printf "| %s | %s / %s = %.3f | %s |\n", text, ours, reference, ours / reference, ours / reference <= limit ? "met" : "missed" }'
}

# A first start into an empty target: the launcher against the cold floor and, with
# BENCH_BASELINE_STUB, against the baseline of the same payload; the goals out of the
# medians; corpus A's memory cold against A/10's with one window; then the writer counts.
cold_starts() {
  local corpus row writers
  declare -A median_ms
  echo "| figure | corpus | launcher ms, median (min–max) | floor ms, median (min–max) | ratio | difference ms | goal | result |"
  echo "|---|---|---|---|---|---|---|---|"
  for corpus in runtime a text5k; do
    baseline=()
    [ -n "$baseline_stub" ] && baseline=(--baseline "$(win "$work/launcher-$corpus-baseline.exe")")
    row=$(figure cold "$corpus" "$(corpus_label "$corpus")" "${baseline[@]}" "$(win "$work/launcher-$corpus.exe")" \
      "$(win "$bin/floor-cold.exe")")
    echo "$row"
    median_ms[$corpus]=$(cell "$(sed -n 1p <<<"$row")" 4)
    median_ms[$corpus-floor]=$(cell "$(sed -n 1p <<<"$row")" 5)
    [ -z "$baseline_stub" ] || median_ms[$corpus-baseline]=$(cell "$(sed -n 2p <<<"$row")" 4)
  done
  echo
  echo "| program | cache | peak working set MiB | peak private MiB |"
  echo "|---|---|---|---|"
  for corpus in a-w24 a10-w24; do
    row=$(figure memory "cold-$corpus" "launcher, corpus ${corpus%-w24}, window at most 2^24" --cold "$(win "$work/launcher-$corpus.exe")")
    echo "$row"
    private_mib[$corpus]=$(awk -F'|' '{ split($5, v, " "); print v[1] }' <<<"$row")
  done
  echo
  echo "| goal | measured | result |"
  echo "|---|---|---|"
  if [ -n "$baseline_stub" ]; then
    goal "corpus A, cold: ≤ 0.80 × the baseline's (ms)" "${median_ms[a]}" 0.80 "${median_ms[a-baseline]}"
    goal "5,000 small files, cold: ≤ 0.85 × the baseline's (ms)" "${median_ms[text5k]}" 0.85 "${median_ms[text5k-baseline]}"
  fi
  goal "corpus A, cold: ≤ 1.00 × the single-threaded cold floor (ms)" "${median_ms[a]}" 1.00 "${median_ms[a-floor]}"
  goal "peak private memory, cold, corpus A against A/10, same window: ratio ≤ 1.10 (MiB)" \
    "${private_mib[a-w24]}" 1.10 "${private_mib[a10-w24]}"
  echo
  echo "| figure | corpus and writer threads | launcher ms, median (min–max) | floor ms, median (min–max) | ratio | difference ms | goal | result |"
  echo "|---|---|---|---|---|---|---|---|"
  for corpus in runtime a text5k; do
    for writers in 1 2 4; do
      figure cold "$corpus-w$writers" "$(corpus_label "$corpus"), $writers writers" \
        "$(win "$work/launcher-$corpus-w$writers.exe")" "$(win "$bin/floor-cold.exe")"
    done
  done
}

cold_notes() {
  echo "- Cold start: the target directory emptied before every run of every program, which take turns. Cold"
  echo "  floor: bench/floor-cold.exe, one thread that decodes, creates each directory once, writes each file"
  echo "  straight from the decode buffer and checks its CRC-32 on the way, then starts the child."
  echo "- Memory: corpus A and A/10 packed with one window of 2^24 bytes, which both fill, so the decoder's"
  echo "  window is the same and what differs is what grows with the payload."
  echo "- Writer threads: the launcher built with ONEFILE_UNPACK_WRITERS of 1, 2 and 4 (bench/CMakeLists.txt),"
  echo "  each packed with the same corpus; the goal column is the floor table's, not this table's."
  echo "- Runtime-shaped corpus: the probe, a program of 62 MB (Wine's DLLs in name order, cut to"
  echo "  size) and one small script. Corpus A: Wine's DLLs up to 200 MB. Small files: 5,000"
  echo "  generated text files of 1 to 16 KiB, 100 to a folder."
}

declare -A private_mib
case $mode in hash | upkeep | ranges) ;; *) make_corpora ;; esac
results=$root/bench/results/$(date +%F)-$(hostname -s).md
mkdir -p "$(dirname "$results")"
if [ "$mode" != all ]; then
  results=${results%.md}-$mode.md
  {
    echo "# Benchmark results, $mode, $(date +%F)"
    echo
    machine
    echo
    case $mode in
      start) start_overhead ;;
      hash) index_hash ;;
      warm) warm_tax ;;
      cold) cold_starts ;;
      upkeep) build_upkeep ;;
      ranges) ranged_check ;;
      *) window_table ;;
    esac
    echo
    case $mode in
      start | hash | upkeep | ranges) ;;
      warm) warm_notes ;;
      cold) cold_notes ;;
      *) window_notes ;;
    esac
  } | tee "$results.partial"
  mv "$results.partial" "$results"
  say "results written to $results"
  exit 0
fi
{
  echo "# Benchmark results, $(date +%F)"
  echo
  machine
  echo
  echo "## Start against the floor"
  echo
  echo "| figure | corpus | launcher ms, median (min–max) | floor ms, median (min–max) | ratio | difference ms | goal | result |"
  echo "|---|---|---|---|---|---|---|---|"
  for corpus in a b; do
    baseline=()
    [ -n "$baseline_stub" ] && baseline=(--baseline "$(win "$work/launcher-$corpus-baseline.exe")")
    figure warm "$corpus" "$corpus" "${baseline[@]}" "$(win "$work/launcher-$corpus.exe")" "$(win "$bin/floor-warm.exe")"
    figure cold "$corpus" "$corpus" "${baseline[@]}" "$(win "$work/launcher-$corpus.exe")" "$(win "$bin/floor-cold.exe")"
  done
  echo
  echo "## Warm start against the direct start"
  echo
  warm_tax
  echo
  echo "## Start overhead"
  echo
  start_overhead
  echo
  echo "| target check, in-process | first call µs | later calls µs, median (min–max) |"
  echo "|---|---|---|"
  mkdir -p "$work/run-check/temp/.onefile_cache"
  wine "$bin/target-check.exe" "$(win "$work/run-check/temp/.onefile_cache")" 1001 </dev/null | tr -d '\r'
  rm -rf "$work/run-check"
  echo
  build_upkeep
  echo
  echo "## Peak memory"
  echo
  echo "| program | cache | peak working set MiB | peak private MiB |"
  echo "|---|---|---|---|"
  for app in a a10 a-w24 a10-w24 small one; do
    label="launcher, corpus $app ($(payload_mib "$work/launcher-$app.exe") MiB payload)"
    case $app in
      *-w24) label+=", window at most 2^24" ;;
      *) label+=", window sized to the content" ;;
    esac
    for cache in warm cold; do
      row=$(figure memory "$app-$cache" "$label" $([ $cache = cold ] && echo --cold) "$(win "$work/launcher-$app.exe")")
      echo "$row"
      private_mib[$app-$cache]=$(awk -F'|' '{ split($5, v, " "); print v[1] }' <<<"$row")
    done
  done
  figure memory probe "probe alone, for scale" "$(win "$work/corpus-one/probe.exe")"
  echo
  echo "| memory goal | measured | result |"
  echo "|---|---|---|"
  for cache in warm cold; do
    awk -v big="${private_mib[a-w24-$cache]}" -v small="${private_mib[a10-w24-$cache]}" -v cache="$cache" 'BEGIN {
      printf "| flat in payload size, %s: corpus A against A/10, same window, ratio ≤ 1.10 | %.1f / %.1f MiB = %.3f | %s |\n",
        cache, big, small, big / small, big / small <= 1.10 ? "met" : "missed" }'
    awk -v mib="${private_mib[small-$cache]}" -v cache="$cache" 'BEGIN {
      printf "| small app, %s: peak private < 8 MiB | %.1f MiB | %s |\n", cache, mib, mib < 8 ? "met" : "missed" }'
  done
  echo
  echo "## Binding the entry index to its payload"
  echo
  index_hash
  echo
  echo "## Packer on corpus A"
  echo
  echo "| command | ms, median (min–max) | output bytes | time ratio | size difference | goal: ≤ 1.1 and ≤ 1 % |"
  echo "|---|---|---|---|---|---|"
  packer_figure
  echo
  echo "## The packer's window"
  echo
  window_table
  echo
  echo "## How to read"
  echo
  echo "- Corpus A: the DLLs of Wine's system folder in name order that fit in 200 MB; A/10 the same up to 20 MB;"
  echo "  corpus B: 20,000 generated text files of 1 to 64 KiB, 100 to a folder. Every corpus holds the"
  echo "  probe, stripped, as its main program and first entry; it exits at once. Level $level, and the window"
  echo "  the smallest power of two that holds the entry list, as the packer chooses it."
  echo "- Warm floor: decodes the same payload into one 131072-byte buffer and drops it, and opens, maps,"
  echo "  CRC-32s and closes every file of the tree. Cold floor: decodes, creates each directory once, and"
  echo "  writes every file with CreateFileW, WriteFile straight from the decode buffer, CloseHandle, and"
  echo "  checks each file's CRC-32 against its entry on the way, as a sound first start must. Both"
  echo "  then start the child as the launcher does, so the ratio compares the unpacking alone."
  echo "- Pass-through: splits its command line with CommandLineToArgvW, starts the child with inherited"
  echo "  handles and waits for it. The start differences are the medians of the differences of runs"
  echo "  taken back to back, since one start varies by tens of milliseconds from moment to moment."
  warm_notes
  echo "- Peak private: the process's private bytes, sampled every millisecond while it runs (Wine reports"
  echo "  only the current value). It holds the decoder's window as far as the payload fills it, so a frame"
  echo "  with a 2^27 window that decodes to 20 MB uses 20 MB of it; with one window for both, corpus A and"
  echo "  A/10 use the same. Peak working set also counts mapped images and the payload's mapped pages."
  window_notes
} | tee "$results.partial"
mv "$results.partial" "$results"
say "results written to $results"
