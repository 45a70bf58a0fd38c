#!/usr/bin/env bash
# Runs a Windows program under the project's own Wine prefix: wine-run.sh PREFIX PROGRAM [ARGS...]
# A test that looks at windows says so with ONEFILE_TEST_WINDOWS=1 in its ctest
# environment, and runs on the display of the run's Wine desktop (cmake/wine-warm.sh).
# A Wine program passes its own DISPLAY to every program it starts, whatever the
# environment it gives them, so the test program itself must have it.
set -euo pipefail
export WINEPREFIX=$1
shift
. "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
if [ -n "${ONEFILE_TEST_WINDOWS:-}" ] && [ -n "${ONEFILE_TEST_DISPLAY:-}" ]; then
  export DISPLAY=$ONEFILE_TEST_DISPLAY
fi
# Listing a test program's tests is tried up to five times: now and then Wine fails to start
# a process (it ends with status 1 and prints nothing before the program runs), and one
# failed listing fails the whole ctest run. Listing is read-only, so trying again is safe.
if [[ " $* " == *" --gtest_list_tests"* ]]; then
  for attempt in 1 2 3 4 5; do
    listing=$(wine "$@") && { printf '%s\n' "$listing"; exit 0; }
    status=$?
    echo "wine-run.sh: listing the tests of $1 failed with status $status (attempt $attempt)" >&2
    sleep 0.2
  done
  exit "$status"
fi
exec wine "$@"
