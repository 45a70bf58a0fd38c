// A user double-clicks twice, or a script starts the app four times at once: four
// launchers of the same packed app start together on an empty target directory. Each
// child checks every file of its tree against the manifest packed with it, so a child
// that sees a file another launcher is still writing reports it, and so does a launcher
// that cannot write a file.
//
// ONEFILE_CONCURRENT_TRIALS sets the number of trials (the long version runs 50 through
// bench/faults.sh).
#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

#include "packer/payload_builder.h"
#include "tests/support/app_trees.h"
#include "tests/support/build_files.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

constexpr int kLaunchers = 4;

int trial_count() {
  const char* value = getenv("ONEFILE_CONCURRENT_TRIALS");
  return value != nullptr && *value != '\0' ? atoi(value) : 10;
}

// The child checks the files in manifest order, which is the reverse of the payload's:
// the last written first, as an application loads its libraries first thing.
std::string manifest_for(const std::vector<PayloadEntry>& files) {
  std::string manifest = std::to_string(files.size()) + "\n";
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    const PayloadEntry& file = *it;
    char line[64];
    uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(file.content.data()), file.content.size());
    snprintf(line, sizeof line, "%zu %08lx ", file.content.size(), static_cast<unsigned long>(crc));
    manifest += line + narrow(std::wstring(file.name.begin(), file.name.end())) + "\n";
  }
  return manifest;
}

TEST(ConcurrentStart, FourLaunchersOnAnEmptyTargetAllRunACompleteTree) {
  std::wstring scratch = scratch_directory();
  // Small files first and the largest last: a launcher that lags behind another rewrites
  // the last file for longest, while the other's child may already be reading it.
  std::vector<PayloadEntry> files = text_file_entries(200, 12, 21);
  std::vector<PayloadEntry> dlls = system_dll_entries(8 * 1000 * 1000);
  std::sort(dlls.begin(), dlls.end(), [](const auto& a, const auto& b) { return a.content.size() < b.content.size(); });
  files.insert(files.end(), dlls.begin(), dlls.end());
  std::vector<PayloadEntry> entries{{u"tree-check.exe", read_file(built_file(kTreeCheckChild))},
                                    {u"manifest.txt", manifest_for(files)}};
  entries.insert(entries.end(), files.begin(), files.end());
  FrameOptions options;
  options.threads = 2;
  std::wstring launcher = make_launcher(build_payload(entries, options), join(scratch, L"launcher.exe"));

  // One whole run shows how long unpacking takes here. Launchers start within that time
  // of each other: at once, as from a script, or a moment apart, as from a double-click.
  std::wstring first_temp = join(scratch, L"temp-whole");
  DWORD started = GetTickCount();
  ASSERT_EQ(run_program(launcher, {.temp_directory = first_temp}).exit_code, 0u);
  DWORD unpack_ms = GetTickCount() - started;
  remove_tree(first_temp);

  std::mt19937 random(static_cast<unsigned>(GetTickCount()));
  std::map<std::string, int> outcomes;
  int failures = 0;
  for (int trial = 0; trial < trial_count(); ++trial) {
    std::wstring temp = join(scratch, L"temp" + std::to_wstring(trial));
    std::vector<StartedProgram> running;
    bool together = trial % 2 == 0;
    for (int i = 0; i < kLaunchers; ++i) {
      if (!together && i > 0) Sleep(random() % (unpack_ms + 1));
      running.push_back(start_program(launcher, {.temp_directory = temp}));
    }
    for (StartedProgram& launch : running) {
      RunResult run = finish_program(launch, 120000);
      std::string outcome = run.timed_out ? "time limit" : "status " + std::to_string(run.exit_code);
      if (run.exit_code != 0 || run.timed_out) {
        ++failures;
        std::string said = run.out + run.err;
        outcome += ": " + said.substr(0, said.find('\n'));
        ADD_FAILURE() << "trial " << trial << ": " << outcome << "\n" << run.out << run.err;
      }
      ++outcomes[outcome];
    }
    expect_tree(join(temp, L".onefile_cache"), entries);
    remove_tree(temp);
  }
  std::cout << trial_count() << " trials of " << kLaunchers << " launchers, " << failures << " failed:\n";
  for (const auto& [outcome, count] : outcomes) std::cout << "  " << outcome << ": " << count << "\n";
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace onefile::test
