// A user double-clicks twice, or a script starts the app four times at once: launchers of
// the same packed app run together on one target directory. Each child checks every file
// of its tree against the manifest packed with it, so a child that meets a file another
// launcher is still writing reports it, and so does a launcher that cannot write a file.
//
// ONEFILE_CONCURRENT_TRIALS sets the number of random trials (the long version runs 50
// through bench/faults.sh). The start delays and holds come from a seed that the test
// prints; set ONEFILE_CONCURRENT_SEED to it to make the same ones again.
#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>

#include "tests/support/app_trees.h"
#include "tests/support/build_files.h"
#include "tests/support/fault_suite_settings.h"
#include "tests/support/lock_file_hold.h"
#include "tests/support/payload_kit.h"
#include "tests/support/process_hold.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

constexpr int kLaunchers = 4;

int trial_count() { return environment_number("ONEFILE_CONCURRENT_TRIALS", 6); }

// The child checks the files in manifest order, which is the reverse of the payload's:
// the last written first, as an application loads its libraries first thing.
std::string manifest_for(const std::vector<PayloadEntry>& files) {
  std::string manifest = std::to_string(files.size()) + "\n";
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    char line[64];
    uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(it->content.data()), it->content.size());
    snprintf(line, sizeof line, "%zu %08lx ", it->content.size(), static_cast<unsigned long>(crc));
    manifest += line + narrow(std::wstring(it->name.begin(), it->name.end())) + "\n";
  }
  return manifest;
}

// The checking child, its manifest, then the files.
std::vector<PayloadEntry> checked_app(const std::vector<PayloadEntry>& files) {
  std::vector<PayloadEntry> entries{{u"tree-check.exe", read_file(built_file(kTreeCheckChild))},
                                    {u"manifest.txt", manifest_for(files)}};
  entries.insert(entries.end(), files.begin(), files.end());
  return entries;
}

std::wstring packed(const std::vector<PayloadEntry>& entries, const std::wstring& output) {
  FrameOptions options;
  options.threads = 2;
  return make_launcher(build_payload(entries, options), output);
}

long long file_size(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return static_cast<long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// The worst moment, made on purpose: the first launcher is held back while it writes the
// large file, and a second one starts. The unpack lock keeps the second waiting before it
// checks any file, so for as long as the first is held nothing happens to the large file
// and the second does not end. The second is then held in turn, the first finishes and its
// child checks the tree. Both children must find every file whole, and the second
// launcher, which names the same folder in other letter case, must write nothing.
TEST(ConcurrentStart, ALauncherHeldBackInTheMiddleOfAFileDoesNotBreakTheOther) {
  constexpr size_t kLargeBytes = 16 * 1000 * 1000;
  constexpr DWORD kHeldMs = 3000;
  std::wstring scratch = scratch_directory();
  std::vector<PayloadEntry> files = text_file_entries(20, 4, 31);
  files.push_back({u"large.bin", random_bytes(kLargeBytes, 41)});
  std::vector<PayloadEntry> entries = checked_app(files);
  std::wstring launcher = packed(entries, join(scratch, L"launcher.exe"));
  std::wstring temp = join(scratch, L"temp");
  std::wstring temp_in_capitals = join(scratch, L"TEMP");
  std::wstring large = join(join(temp, L".onefile_cache"), L"large.bin");
  ProcessHold machine;

  StartedProgram first = start_program(launcher, in_temp(temp));
  ASSERT_TRUE(wait_until([&] { return file_size(large) > 0; }, 60000));
  machine.hold(first.process);
  Sleep(50);  // a write under way when the hold came still lands
  long long held_at = file_size(large);
  ASSERT_LT(held_at, static_cast<long long>(kLargeBytes))
      << "the first launcher wrote the whole file before it was held";
  StartedProgram second = start_program(launcher, in_temp(temp_in_capitals));
  bool anything_moved = wait_until(
      [&] {
        return file_size(large) != held_at || WaitForSingleObject(first.process, 0) != WAIT_TIMEOUT ||
               WaitForSingleObject(second.process, 0) != WAIT_TIMEOUT;
      },
      kHeldMs);
  EXPECT_FALSE(anything_moved) << "while the first launcher was held, the large file went from " << held_at << " to "
                               << file_size(large) << " bytes, or a launcher ended";
  machine.hold(second.process);
  machine.release(first.process);
  RunResult first_run = finish_program(first, 120000);
  FILETIME written = last_write(large);
  machine.release(second.process);
  RunResult second_run = finish_program(second, 120000);

  EXPECT_EQ(first_run.exit_code, 0u) << first_run.out << first_run.err;
  EXPECT_EQ(second_run.exit_code, 0u) << second_run.out << second_run.err;
  FILETIME after_second = last_write(large);
  EXPECT_EQ(CompareFileTime(&written, &after_second), 0) << "the second launcher rewrote the large file";
  expect_tree(join(temp, L".onefile_cache"), entries);
}

// Random trials: launchers start at once, as from a script, or a moment apart, as from a
// double-click, and in half of the trials each is held back now and then.
TEST(ConcurrentStart, FourLaunchersOnAnEmptyTargetAllRunACompleteTree) {
  std::wstring scratch = scratch_directory();
  // Small files first and the largest last: a launcher that lags behind another rewrites
  // the last file for longest, while the other's child may already be reading it.
  std::vector<PayloadEntry> files = text_file_entries(200, 12, 21);
  std::vector<PayloadEntry> dlls = system_dll_entries(8 * 1000 * 1000);
  std::sort(dlls.begin(), dlls.end(), [](const auto& a, const auto& b) { return a.content.size() < b.content.size(); });
  files.insert(files.end(), dlls.begin(), dlls.end());
  std::vector<PayloadEntry> entries = checked_app(files);
  std::wstring launcher = packed(entries, join(scratch, L"launcher.exe"));

  // One whole run shows how long unpacking takes here.
  std::wstring first_temp = join(scratch, L"temp-whole");
  DWORD started = GetTickCount();
  ASSERT_EQ(run_program(launcher, in_temp(first_temp)).exit_code, 0u);
  DWORD unpack_ms = GetTickCount() - started;
  remove_tree(first_temp);

  ProcessHold machine;
  std::mt19937 random(announced_seed("ONEFILE_CONCURRENT_SEED", "start delays and holds"));
  std::map<std::string, int> outcomes;
  int failures = 0;
  for (int trial = 0; trial < trial_count(); ++trial) {
    std::wstring temp = join(scratch, L"temp" + std::to_wstring(trial));
    std::vector<StartedProgram> running;
    bool together = trial % 2 == 0;
    for (int i = 0; i < kLaunchers; ++i) {
      if (!together && i > 0) Sleep(random() % (unpack_ms + 1));
      running.push_back(start_program(launcher, in_temp(temp)));
    }
    if (trial % 4 >= 2) {
      for (;;) {
        std::vector<HANDLE> alive;
        for (const StartedProgram& launch : running) {
          if (WaitForSingleObject(launch.process, 0) == WAIT_TIMEOUT) alive.push_back(launch.process);
        }
        if (alive.empty()) break;
        HANDLE held = alive[random() % alive.size()];
        machine.hold(held);
        Sleep(20 + random() % 600);
        machine.release(held);
        Sleep(random() % 30);
      }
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

namespace onefile::test {
namespace {

// The locks of launchers that share a target are ranges of the lock file in its parent,
// which only this account can open. One held by another process is waited for, never
// skipped; one that cannot be opened stops the run with the open message, before anything
// is written.
TEST(ConcurrentStart, ALockHeldElsewhereIsWaitedForAndALockFileThatCannotBeOpenedStopsTheRun) {
  constexpr DWORD kHeldMs = 3000;
  std::wstring scratch = scratch_directory();
  std::wstring launcher = make_launcher(
      build_payload({{u"probe.exe", read_file(probe_path())}, {u"data\\file.txt", "content"}}), join(scratch, L"app.exe"));

  std::wstring temp = join(scratch, L"held");
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
  LockFileHold lock(temp);
  ASSERT_TRUE(lock.held());
  StartedProgram held = start_program(launcher, in_temp(temp));
  std::wstring unpacked = join(join(temp, L".onefile_cache"), L"data\\file.txt");
  bool moved = wait_until(
      [&] { return file_exists(unpacked) || WaitForSingleObject(held.process, 0) != WAIT_TIMEOUT; }, kHeldMs);
  EXPECT_FALSE(moved) << "the launcher went on while another held its lock";
  lock.release();
  RunResult after_release = finish_program(held, 120000);
  EXPECT_EQ(after_release.exit_code, 0u) << after_release.out << after_release.err;
  EXPECT_EQ(read_file(unpacked), "content");

  std::wstring blocked = join(scratch, L"blocked");
  ASSERT_TRUE(CreateDirectoryW(blocked.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(join(blocked, L".onefile.lock").c_str(), nullptr));
  RunResult refused = run_program(launcher, in_temp(blocked));
  EXPECT_EQ(refused.exit_code, 2u);
  EXPECT_NE(refused.err.find("Error, failed to open '"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find(".onefile.lock' for writing."), std::string::npos) << refused.err;
  EXPECT_FALSE(file_exists(join(blocked, L".onefile_cache"))) << "the run wrote before it had its lock";
}

}  // namespace
}  // namespace onefile::test
