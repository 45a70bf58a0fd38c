# Sourced after cmake/wine-env.sh, with `build` naming the build folder: starts the
# prefix's server for the caller's run (stopped when the caller exits) and warms Wine, so
# that none of Wine's own processes holds a pipe that the caller reads. Each of them
# inherits the output streams of the program it was started for, and a reader such as
# ctest, grep or $(…) waits until every holder has closed its pipe.
# - The services start once, with every stream on /dev/null; otherwise every test costs
#   seconds.
# - The desktop process starts for desktop-hold, which keeps the desktop in use until the
#   server stops; otherwise the first program that needs the desktop lends it its pipe for
#   as long as the desktop lives (a test held 110 s, once past ctest's timeout).
wineserver -p 2>/dev/null || true  # a server already running for the prefix serves as well
trap 'wineserver -k || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1
desktop_ready=$build/windows/desktop-hold.out
rm -f "$desktop_ready"
wine "$build/windows/tests/desktop-hold.exe" </dev/null >"$desktop_ready" 2>/dev/null &
for _ in $(seq 600); do
  [ -s "$desktop_ready" ] && break
  sleep 0.1
done
if [ ! -s "$desktop_ready" ]; then
  echo "Wine's desktop did not start within 60 s" >&2
  exit 1
fi
