// The minimal pass-through: takes its arguments as the launcher does, starts the child
// it names with inherited standard handles, waits, and ends with the child's exit code.
// It pays what any launcher must (one more process, importing KERNEL32 and msvcrt alone)
// and nothing else.
//
//   passthrough CHILD
#include <windows.h>

#include "bench/child_start.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // The runtime's split of the command line, as the launcher takes its own arguments.
  if (__argc != 2) return 100;
  wchar_t** argv = __wargv;
  return static_cast<int>(onefile::bench::run_child(argv[1]));
}
