// The cost of binding the entry index to its payload: the index holds the payload's
// XXH3-64 hash, which a start that reads the index computes over every payload byte. This
// times entry_index_hash, the one the launcher and the packer call, over one buffer of
// payload size already in memory, and prints a results row. Built for this machine and
// with the cross compiler (run under Wine) alike; bench/run.sh runs both.
//
//   index-hash LABEL [MIB] [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "format/entry_index.h"

namespace {

constexpr size_t kDefaultMiB = 256;
constexpr int kDefaultRuns = 9;
constexpr double kBytesPerMB = 1e6;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: index-hash LABEL [MIB] [RUNS]\n");
    return 1;
  }
  size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : kDefaultMiB;
  int runs = argc > 3 ? std::atoi(argv[3]) : kDefaultRuns;
  size_t bytes = mib << 20;
  // Bytes that look like compressed data, every page touched before the first run so that
  // no run pays for fresh pages.
  std::vector<unsigned char> buffer(bytes);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (unsigned char& byte : buffer) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    byte = static_cast<unsigned char>(state >> 56);
  }

  std::vector<double> ms_per_mb;
  uint64_t hash = 0;  // printed, so the hashing cannot be left out, and the same on every build
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    hash = onefile::entry_index_hash(buffer.data(), buffer.size());
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ms_per_mb.push_back(ms / (bytes / kBytesPerMB));
  }
  std::sort(ms_per_mb.begin(), ms_per_mb.end());
  double median = ms_per_mb[ms_per_mb.size() / 2];
  std::printf("| %s | %zu MiB | %d | %.4f (%.4f–%.4f) | %.1f | %016llx |\n", argv[1], mib, runs, median,
              ms_per_mb.front(), ms_per_mb.back(), 1 / median, static_cast<unsigned long long>(hash));
  return 0;
}
