#!/usr/bin/env bash
# Long fuzzing runs: builds, then runs each fuzz target in turn (one core) for SECONDS,
# growing a working corpus in build/fuzz/corpus and keeping what it finds in
# build/fuzz/findings, and writes the executions, the coverage reached and the findings
# of each target to bench/results/fuzz-<date>-<time>-<machine>.md (one file per run, so
# runs of one day, one target at a time say, keep each its own).
# Usage: fuzz/run.sh [SECONDS per target, default 1800] [TARGET...]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ONEFILE_BUILD_DIR:-$root/build}
seconds=${1:-1800}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(pe_reader_fuzz payload_fuzz entry_list_fuzz resource_writer_fuzz identity_fuzz entry_index_fuzz build_settings_fuzz file_record_fuzz
  command_line_fuzz)

"$root/build.sh"

results=$root/bench/results/fuzz-$(date +%Y-%m-%d-%H%M)-$(hostname -s).md
mkdir -p "$(dirname "$results")"
{
  echo "# Fuzzing runs, $(date '+%Y-%m-%d %H:%M'), $seconds s per target"
  echo
  echo "Commit $(git -C "$root" rev-parse --short HEAD), $(nproc) cores, one target at a time;"
  echo "limits: 1 s per input, 2048 MB."
  echo
  echo "| Target | Executions | exec/s | cov | ft | Corpus | Findings |"
  echo "|---|---|---|---|---|---|---|"
} >"$results"

for target in "${targets[@]}"; do
  corpus=$build/fuzz/corpus/$target
  findings=$build/fuzz/findings/$target
  log=$build/fuzz/$target.log
  mkdir -p "$corpus" "$findings"
  inputs=("$corpus" "$build/sanitize/fuzz/seeds/$target")
  for folder in corpus regressions; do
    [ -d "$root/fuzz/$folder/$target" ] && inputs+=("$root/fuzz/$folder/$target")
  done
  echo "fuzz: $target for $seconds s"
  status=0
  "$build/sanitize/fuzz/$target" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 \
    -dict="$root/fuzz/onefile.dict" -artifact_prefix="$findings/" -print_final_stats=1 \
    "${inputs[@]}" >"$log" 2>&1 || status=$?
  # The last status line holds the coverage; the final statistics, the executions.
  line=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$line")
  corp=$(sed -n 's/.* corp: \([^ ]*\).*/\1/p' <<<"$line")
  found="none"
  if [ "$status" -ne 0 ]; then
    found="status $status: $(ls "$findings" | tr '\n' ' ')(log: ${log#"$root"/})"
  fi
  echo "| $target | ${execs:-?} | ${rate:-?} | ${cov:-?} | ${ft:-?} | ${corp:-?} | $found |" >>"$results"
  echo "fuzz: $target: ${execs:-?} executions, cov ${cov:-?}, ft ${ft:-?}, findings: $found"
done
echo "fuzz: results in $results"
