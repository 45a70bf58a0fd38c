// The minimal pass-through: splits its command line like the launcher, starts the child
// it names with inherited standard handles, waits, and ends with the child's exit code.
// It pays the launcher's fixed costs (SHELL32 import, one child start) and nothing else.
//
//   passthrough CHILD
#include <windows.h>
#include <shellapi.h>

#include "bench/child_start.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (count != 2) return 100;
  return static_cast<int>(onefile::bench::run_child(argv[1]));
}
