#!/usr/bin/env bash
# Runs a Windows program under the project's own Wine prefix: wine-run.sh PREFIX PROGRAM [ARGS...]
set -euo pipefail
export WINEPREFIX=$1
shift
. "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
exec wine "$@"
