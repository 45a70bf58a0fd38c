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
exec wine "$@"
