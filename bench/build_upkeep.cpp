// What the upkeep of build folders adds to a warm start, measured in-process where the
// noise of starting programs under Wine (tens of milliseconds) does not hide it: the use
// mark, then the background thread started, its checks on a day when nothing is due (the
// folder's last start and the application's sweep stamp both recent) and its end waited
// for. In a launcher the thread's part runs beside the child; here all of it is counted,
// so the figure is an upper bound. Prints one table row for bench/run.sh.
//
//   build-upkeep FOLDER RUNS   (FOLDER: PARENT\NAME-ID, with PARENT\NAME.swept beside it)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "base/bounded_copy.h"
#include "base/folder_locks.h"
#include "base/process_state.h"
#include "old_builds/old_builds.h"

namespace {

constexpr int kKeepDays = 14;

double microseconds_of_one_upkeep() {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (!onefile::mark_build_in_use(kKeepDays)) return -1;
  onefile::start_build_upkeep();
  onefile::finish_build_upkeep();
  QueryPerformanceCounter(&end);
  return 1e6 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: build-upkeep FOLDER RUNS\n");
    return 1;
  }
  onefile::bounded_copy(onefile::target_directory, onefile::kPathBufferUnits, argv[1]);
  int runs = std::max(1, _wtoi(argv[2]));
  // A launcher has opened the lock file of the target's parent and queried files (its
  // target check) before; the first call then pays for the upkeep's own code, not for
  // Wine's first use of those calls in the process.
  wchar_t parent[onefile::kPathBufferUnits];
  onefile::bounded_copy(parent, onefile::kPathBufferUnits, argv[1]);
  if (wchar_t* last_separator = wcsrchr(parent, L'\\')) *last_separator = L'\0';
  onefile::open_lock_file(parent, nullptr);
  WIN32_FILE_ATTRIBUTE_DATA target;
  GetFileAttributesExW(argv[1], GetFileExInfoStandard, &target);
  double first = microseconds_of_one_upkeep();
  if (first < 0) {
    fprintf(stderr, "build-upkeep: %ls is no folder of a build's own\n", argv[1]);
    return 1;
  }
  std::vector<double> later;
  for (int i = 0; i < runs; ++i) later.push_back(microseconds_of_one_upkeep());
  std::sort(later.begin(), later.end());
  printf("| %d runs | %.0f | %.0f (%.0f–%.0f) |\n", runs, first, later[later.size() / 2], later.front(), later.back());
  return 0;
}
