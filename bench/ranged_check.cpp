// What checking one large file in ranges on two workers gains, measured in-process with
// the warm check's own pieces: the pool's workers (a thread started and joined per check,
// as in a launcher's run), a handle per worker, a seek per range and the CRC-32s combined.
// The ranges are handed out in order and the last takes the rest, as the warm check does.
// Three kinds of way: the file whole on one worker (no thread), the file whole on two (the
// thread's cost alone: the second worker finds nothing to do), and in ranges of each size
// on two. The ways take turns, so drifts of the machine touch all alike. Prints one table
// row per way for bench/run.sh, with its ratio to the file whole on two workers.
//
//   ranged-check FILE RUNS RANGE_MIB...
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/worker_pool.h"
#include "format/crc32_combine.h"
#include "unpacking/file_match.h"

namespace {

const wchar_t* path;
uint64_t file_bytes;
uint64_t range_bytes;
volatile LONG next_range;
LONG ranges;
volatile LONG combined_crc;
unsigned char blocks[2][onefile::kFileReadBlockBytes];

void check_ranges(size_t worker, void*) {
  HANDLE file = INVALID_HANDLE_VALUE;
  for (LONG range; (range = InterlockedIncrement(&next_range) - 1) < ranges;) {
    if (file == INVALID_HANDLE_VALUE && onefile::open_file_of_size(path, file_bytes, file) != onefile::FileFinding::kMatches) {
      fprintf(stderr, "ranged-check: cannot open the file\n");
      ExitProcess(1);
    }
    uint64_t offset = range * range_bytes;
    uint64_t bytes = range == ranges - 1 ? file_bytes - offset : range_bytes;
    uint32_t crc;
    if (!onefile::range_crc(file, offset, bytes, blocks[worker], crc)) {
      fprintf(stderr, "ranged-check: a read failed\n");
      ExitProcess(1);
    }
    InterlockedXor(&combined_crc, static_cast<LONG>(onefile::crc32_contribution(crc, file_bytes - offset - bytes)));
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

struct Way {
  size_t workers;
  uint64_t range_mib;  // 0: the file whole
};

double milliseconds_of_one_check(const Way& way, uint32_t& crc) {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  range_bytes = way.range_mib == 0 ? file_bytes : way.range_mib << 20;
  ranges = static_cast<LONG>(file_bytes >= 2 * range_bytes ? file_bytes / range_bytes : 1);
  next_range = 0;
  combined_crc = 0;
  onefile::run_workers(check_ranges, nullptr, way.workers);
  QueryPerformanceCounter(&end);
  crc = static_cast<uint32_t>(combined_crc);
  return 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: ranged-check FILE RUNS RANGE_MIB...\n");
    return 1;
  }
  path = argv[1];
  WIN32_FILE_ATTRIBUTE_DATA found;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &found)) return 1;
  file_bytes = uint64_t{found.nFileSizeHigh} << 32 | found.nFileSizeLow;
  int runs = std::max(1, _wtoi(argv[2]));
  std::vector<Way> ways = {{1, 0}, {2, 0}};
  for (int i = 3; i < argc; ++i) ways.push_back({2, static_cast<uint64_t>(_wtoi(argv[i]))});
  uint32_t whole_crc;
  milliseconds_of_one_check(ways[0], whole_crc);  // fills the system's file cache
  std::vector<std::vector<double>> times(ways.size());
  for (int run = 0; run < runs; ++run) {
    for (size_t way = 0; way < ways.size(); ++way) {
      uint32_t crc;
      times[way].push_back(milliseconds_of_one_check(ways[way], crc));
      if (crc != whole_crc) {
        fprintf(stderr, "ranged-check: the ranges' CRC-32 differs from the whole file's\n");
        return 1;
      }
    }
  }
  for (std::vector<double>& values : times) std::sort(values.begin(), values.end());
  double whole_on_two_ms = times[1][times[1].size() / 2];
  for (size_t way = 0; way < ways.size(); ++way) {
    const std::vector<double>& values = times[way];
    std::string label = ways[way].range_mib == 0 ? "the file whole"
                                                 : "ranges of " + std::to_string(ways[way].range_mib) + " MiB";
    printf("| %.1f | %zu | %s | %.1f (%.1f–%.1f) | %.3f |\n", file_bytes / 1e6, ways[way].workers, label.c_str(),
           values[values.size() / 2], values.front(), values.back(), values[values.size() / 2] / whole_on_two_ms);
  }
  return 0;
}
