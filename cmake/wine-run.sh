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
# Now and then Wine fails to start a process: it ends with status 1 before the program
# runs, and prints nothing. A failed listing of a program's tests fails the whole ctest
# run, and a program that fails prints why, so a run that failed without a word on either
# stream never ran and is tried again, up to five times. Both streams pass through as
# they come, each also copied to a file to tell whether anything came.
output=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$output" "$errors"' EXIT
for attempt in 1 2 3 4 5; do
  status=0
  { wine "$@" 2>&1 >&3 3>&- | tee "$errors" >&2; } 3>&1 | tee "$output" || status=$?
  if [ "$status" -eq 0 ] || [ -s "$output" ] || [ -s "$errors" ]; then
    exit "$status"
  fi
  echo "wine-run.sh: $1 ended with status $status before printing anything (attempt $attempt)" >&2
  sleep 0.2
done
exit "$status"
