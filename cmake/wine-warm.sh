# Sourced after cmake/wine-env.sh, with `build` naming the build folder: starts the
# prefix's server for the caller's run and a display for it (both stopped when the caller
# exits), and warms Wine, so that none of Wine's own processes holds a pipe that the
# caller reads. Each of them inherits the output streams of the program it was started
# for, and a reader such as ctest, grep or $(…) waits until every holder has closed its pipe.
# - The services start once, with every stream on /dev/null; otherwise every test costs
#   seconds.
# - The desktop process starts for desktop-hold, which keeps the desktop in use until the
#   server stops; otherwise the first program that needs the desktop lends it its pipe for
#   as long as the desktop lives (a test held 110 s, once past ctest's timeout).
# - Wine shows a window only on a display, and only when its desktop started on one: a
#   desktop started without a display shows no window for any program later (MessageBoxW
#   fails with error 1400, DISPLAY or not). So an Xvfb server of the run's own, on a
#   display number it finds free, is the desktop's display, and ONEFILE_TEST_DISPLAY names
#   it for the tests that look at windows (cmake/wine-run.sh gives it to them as DISPLAY).
#   Every other program runs without DISPLAY, as wine-env.sh leaves it.
wineserver -p 2>/dev/null || true  # a server already running for the prefix serves as well
display_number=$build/windows/xvfb-display.out
rm -f "$display_number"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$display_number" </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
trap 'wineserver -k || true; kill "$xvfb_pid" 2>/dev/null || true' EXIT
# await_output FILE SECONDS WHAT: waits until FILE holds something, or ends the run.
await_output() {
  for _ in $(seq $(($2 * 10))); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  echo "$3 did not start within $2 s" >&2
  exit 1
}
await_output "$display_number" 10 "Xvfb"
export ONEFILE_TEST_DISPLAY=":$(tr -d '\n' <"$display_number")"
wine cmd /c exit </dev/null >/dev/null 2>&1
desktop_ready=$build/windows/desktop-hold.out
rm -f "$desktop_ready"
DISPLAY=$ONEFILE_TEST_DISPLAY wine "$build/windows/tests/desktop-hold.exe" </dev/null >"$desktop_ready" 2>/dev/null &
await_output "$desktop_ready" 60 "Wine's desktop"
