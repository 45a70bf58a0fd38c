#!/usr/bin/env bash
# The long fault suites, in one command: at least 10,000 malformed payloads, 50 launchers
# killed while unpacking, and 50 trials of four concurrent first runs. Prints each
# suite's outcome counts and writes them to bench/results/<date>-<machine>-faults.md.
#
#   bench/faults.sh            (FAULT_SEED=N varies the random cases, default 1)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ONEFILE_BUILD_DIR:-$root/build}
tests=$build/windows/tests

"$root/build.sh" >&2

export WINEPREFIX=$build/wine
# shellcheck source=../cmake/wine-env.sh
. "$root/cmake/wine-env.sh"
# shellcheck source=../cmake/wine-warm.sh
. "$root/cmake/wine-warm.sh"

export ONEFILE_FAULT_CASES=3400 ONEFILE_KILL_TRIALS=50 ONEFILE_CONCURRENT_TRIALS=50
export ONEFILE_FAULT_SEED=${FAULT_SEED:-1}

results=$root/bench/results/$(date +%F)-$(hostname -s)-faults.md
mkdir -p "$(dirname "$results")"
status=0
{
  echo "# Long fault suites, $(date +%F), seed $ONEFILE_FAULT_SEED"
  echo
  for suite in malformed_payload_test killed_unpack_test concurrent_start_test; do
    echo "## $suite"
    echo
    echo '```'
    start=$(date +%s)
    # Only the summary lines: the suites print their counts and the seeds that repeat
    # their random moments, and gtest its verdicts, each failure with the lines that say
    # what failed. The whole output goes to the build folder.
    if ! (cd "$tests" && wine "$suite.exe" </dev/null 2>&1) | tee "$build/faults-$suite.log" |
      awk '/Failure$/ { after = 8 } after > 0 { print; after--; next }
        /^(outcomes|  |[0-9]+ (of|trials)|.* from ONEFILE_[A-Z]+_SEED=|\[  (PASSED|FAILED) )/'; then
      status=1
    fi
    echo "(${suite}: $(($(date +%s) - start)) s; the whole output: build/faults-$suite.log)"
    echo '```'
    echo
  done
} | tee "$results"
grep -q 'FAILED' "$results" && status=1
exit $status
