// What the target check adds to a start, measured in-process where the noise of starting
// programs under Wine (tens of milliseconds) does not hide it: the check of an existing
// target and every folder above it, first call (which also reads the user's token) and
// later calls. Prints one table row for bench/run.sh.
//
//   target-check TARGET RUNS
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "base/bounded_copy.h"
#include "base/process_state.h"
#include "folder_security/directory_security.h"

namespace {

double microseconds_of_one_check() {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  onefile::check_target_directory();
  QueryPerformanceCounter(&end);
  return 1e6 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: target-check TARGET RUNS\n");
    return 1;
  }
  onefile::bounded_copy(onefile::target_directory, onefile::kPathBufferUnits, argv[1]);
  int runs = std::max(1, _wtoi(argv[2]));
  size_t folders = std::count(argv[1], argv[1] + wcslen(argv[1]), L'\\');
  double first = microseconds_of_one_check();
  std::vector<double> later;
  for (int i = 0; i < runs; ++i) later.push_back(microseconds_of_one_check());
  std::sort(later.begin(), later.end());
  printf("| %zu folders, the target included | %.0f | %.0f (%.0f–%.0f) |\n", folders, first, later[later.size() / 2],
         later.front(), later.back());
  return 0;
}
