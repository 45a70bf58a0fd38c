// Holds Wine's desktop for a whole test run. Wine starts its desktop process for the
// first program that asks for the desktop window, and that process inherits the
// program's output streams; started by a test, it holds ctest's pipe for as long as it
// lives, and ctest waits for that pipe to close (minutes, past its timeout once). So the
// warm-up (cmake/wine-warm.sh) starts this program first, with no stream a reader waits
// on: the desktop process starts for it, and it keeps the desktop in use until the run's
// Wine is stopped.
// Writes "ready" to its standard output once the desktop window is there.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  if (GetDesktopWindow() == nullptr) return 1;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "ready\n", 6, &written, nullptr);
  Sleep(INFINITE);
}
