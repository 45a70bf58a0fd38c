// Old builds clean up after themselves, as a user meets it: builds of one application
// packed by the Windows onefile-pack with the default target, each in a folder of its own
// below {TEMP}\.onefile_cache, a real child, and folders that the test makes old by
// setting their last-write time, as an administrator could.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/build_files.h"
#include "tests/support/packed_apps.h"
#include "tests/support/process_hold.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

constexpr ULONGLONG kTicksPerDay = 24ULL * 60 * 60 * 10000000;
constexpr DWORD kLongMs = 120000;
// How long a launcher's upkeep beside its child may take on a loaded machine.
constexpr DWORD kUpkeepBoundMs = 60000;

FILETIME days_ago(double days) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULONGLONG ticks = (ULONGLONG{now.dwHighDateTime} << 32 | now.dwLowDateTime) - static_cast<ULONGLONG>(days * kTicksPerDay);
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// The folder or file itself, never what a link in its place leads to.
void age(const std::wstring& path, double days) { set_last_write(path, days_ago(days)); }

bool same_time(const FILETIME& a, const FILETIME& b) { return CompareFileTime(&a, &b) == 0; }

// The file or folder exists and was last written after `before`.
bool written_after(const std::wstring& path, const FILETIME& before) {
  if (!file_exists(path)) return false;
  FILETIME written = last_write(path);
  return CompareFileTime(&written, &before) > 0;
}

std::wstring folder_of(const std::wstring& module) { return module.substr(0, module.rfind(L'\\')); }

void end_process(DWORD process_id, DWORD exit_code) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, process_id);
  ASSERT_NE(process, nullptr) << "process " << process_id;
  TerminateProcess(process, exit_code);
  CloseHandle(process);
}

// Runs `packed` below `temp` with a child that lasts until `done` holds, then ends the
// child with `exit_code`: the upkeep beside the child gets all the time it needs, however
// loaded the machine, up to kUpkeepBoundMs, and a result that never comes fails the test.
// Returns the child's folder.
std::wstring run_until(const std::wstring& packed, const std::wstring& temp, const std::wstring& report, DWORD exit_code,
                       const std::function<bool()>& done, const char* awaited) {
  DeleteFileW(report.c_str());
  RunOptions options = in_temp(temp);
  options.set_environment = {{L"PROBE_REPORT", report}, {L"PROBE_SLEEP_MS", std::to_wstring(kLongMs)}};
  StartedProgram started = start_program(packed, options);
  ProbeReport child = wait_for_probe_report(report);
  EXPECT_NE(child.pid, 0u) << "the child of " << narrow(packed) << " never ran";
  EXPECT_TRUE(wait_until(done, kUpkeepBoundMs)) << narrow(packed) << ": " << awaited;
  if (child.pid != 0) end_process(child.pid, exit_code);
  RunResult result = finish_program(started, kLongMs);
  EXPECT_EQ(result.exit_code, exit_code) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  return folder_of(child.module);
}

class OldBuilds : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = scratch_directory();
    temp_ = join(scratch_, L"temp");
    cache_ = join(temp_, L".onefile_cache");
    stamp_ = join(cache_, L"probe.swept");
  }

  // A build of the probe application; `marker` tells builds apart.
  std::wstring build(const std::wstring& name, const std::string& marker, const std::wstring& extra = L"",
                     const std::vector<std::pair<std::wstring, std::string>>& more_files = {}) {
    std::vector<std::pair<std::wstring, std::string>> files = {{L"build.txt", marker}};
    files.insert(files.end(), more_files.begin(), more_files.end());
    std::wstring app = make_probe_app(join(scratch_, name + L"-app"), L"probe.exe", files);
    return pack_app(app, L"probe.exe", join(scratch_, name + L".exe"), extra);
  }

  RunOptions child_options(DWORD exit_code, DWORD sleep_ms, const std::wstring& report = L"") const {
    RunOptions options = in_temp(temp_);
    options.set_environment = {{L"PROBE_EXIT_CODE", std::to_wstring(exit_code)},
                               {L"PROBE_SLEEP_MS", std::to_wstring(sleep_ms)}};
    if (!report.empty()) options.set_environment[L"PROBE_REPORT"] = report;
    return options;
  }

  // Runs to its end, with a child that ends at once, and checks that the child ran as
  // usual; returns its folder. What the launcher's upkeep has done by then is what it does
  // within its own wait after the child.
  std::wstring run(const std::wstring& packed, DWORD exit_code) const {
    RunResult result = run_program(packed, child_options(exit_code, 0));
    EXPECT_EQ(result.exit_code, exit_code) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    return folder_of(parse_probe_report(result.out).module);
  }

  // Runs until the application's pass through the cache is recorded: the pass writes its
  // stamp after any removal it makes.
  std::wstring run_through_pass(const std::wstring& packed, DWORD exit_code) const {
    FILETIME before = file_exists(stamp_) ? last_write(stamp_) : FILETIME{};
    return run_until(packed, temp_, join(scratch_, L"report.txt"), exit_code,
                     [&] { return written_after(stamp_, before); }, "the pass through the cache was not recorded");
  }

  // Starts a launcher whose child reports to `report` and runs until the test ends it.
  StartedProgram start_long(const std::wstring& packed, const std::wstring& report, ProbeReport& child) const {
    StartedProgram started = start_program(packed, child_options(0, kLongMs, report));
    child = wait_for_probe_report(report);
    return started;
  }

  // The application's past, made `days` older: the folder and, when a launcher of the
  // application went through the cache then, the stamp of that pass.
  void make_past(const std::wstring& folder, double days) const {
    age(folder, days);
    if (file_exists(stamp_)) age(stamp_, days);
  }

  std::wstring scratch_, temp_, cache_, stamp_;
};

TEST_F(OldBuilds, AnotherBuildsStartRemovesABuildUnusedForTheKeepPeriodAndKeepsARecentOne) {
  std::wstring v1 = build(L"v1", "1"), v2 = build(L"v2", "2");
  const struct {
    const char* what;
    double unused_days;
    bool removed;
  } cases[] = {{"unused for 30 days", 30, true}, {"unused for 13 days", 13, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    remove_tree(temp_);
    std::wstring old_folder = run_through_pass(v1, 1);
    ASSERT_EQ(read_file(join(old_folder, L"build.txt")), "1");
    make_past(old_folder, c.unused_days);
    FILETIME aged = last_write(old_folder);

    std::wstring new_folder = run_through_pass(v2, 2);
    EXPECT_EQ(read_file(join(new_folder, L"build.txt")), "2");
    EXPECT_EQ(list_tree(new_folder), (std::vector<std::wstring>{L"build.txt", L"probe.exe"}));
    EXPECT_NE(new_folder, old_folder);
    EXPECT_EQ(file_exists(old_folder), !c.removed);
    EXPECT_FALSE(file_exists(old_folder + L".removing"));
    if (!c.removed) {
      EXPECT_EQ(read_file(join(old_folder, L"build.txt")), "1");
      EXPECT_TRUE(same_time(aged, last_write(old_folder))) << "looking at the old folder made it look used";
    }
  }
}

// Each start records itself, the warm ones included, at most once a day. A start that
// records nothing has nothing to wait for: its launcher's end is the moment to look.
TEST_F(OldBuilds, EveryStartRecordsItsBuildsUseOnceADay) {
  std::wstring v1 = build(L"v1", "1");
  std::wstring folder = run_through_pass(v1, 0);
  const struct {
    const char* what;
    double unused_days;
    bool recorded;
  } cases[] = {{"a warm start two days on", 2, true}, {"a warm start the same day", 0.5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    age(folder, c.unused_days);
    FILETIME before = last_write(folder);
    auto recorded = [&] { return written_after(folder, before); };
    if (c.recorded) {
      run_until(v1, temp_, join(scratch_, L"report.txt"), 0, recorded, "the start was not recorded");
    } else {
      run(v1, 0);
    }
    EXPECT_EQ(recorded(), c.recorded);
    FILETIME after = last_write(folder);
    if (c.recorded) {
      FILETIME hour_ago = days_ago(1.0 / 24);
      EXPECT_GT(CompareFileTime(&after, &hour_ago), 0);
    }
  }
}

TEST_F(OldBuilds, FoldersThatAreNoOtherBuildOfTheApplicationAndLaunchersWithoutAPeriodTouchNothing) {
  std::wstring with_spec = build(L"with-spec", "spec", L"--target-spec \"{TEMP}\\.onefile_cache\\probe\"");
  std::wstring keeping_all = build(L"keeping-all", "keeping all", L"--keep-unused-days 0");
  std::wstring current = build(L"current", "current");
  std::wstring other_app = make_probe_app(join(scratch_, L"other-app"), L"other.exe", {{L"build.txt", "other"}});
  std::wstring other = pack_app(other_app, L"other.exe", join(scratch_, L"other.exe"));

  std::vector<std::wstring> kept = {run(other, 0), run(with_spec, 0)};
  ASSERT_EQ(kept[1], join(cache_, L"probe"));
  for (const wchar_t* name : {L"probe-0123456789abcde", L"probe-0123456789abcdef0", L"probe-0123456789ABCDEF",
                              L"probe-1.0", L"probe-0123456789abcdef.old"}) {
    kept.push_back(join(cache_, name));
    ASSERT_TRUE(CreateDirectoryW(kept.back().c_str(), nullptr));
    write_file(join(kept.back(), L"file.txt"), "kept");
  }
  // Another build's folder, unused: it shows that the starts below went through the cache.
  std::wstring unused_build = join(cache_, L"probe-00000000000000aa");
  ASSERT_TRUE(CreateDirectoryW(unused_build.c_str(), nullptr));
  write_file(join(unused_build, L"file.txt"), "unused");
  std::vector<FILETIME> aged;
  for (const std::wstring& folder : kept) {
    age(folder, 30);
    aged.push_back(last_write(folder));
  }
  age(unused_build, 30);

  for (const std::wstring& launcher : {with_spec, keeping_all}) {
    SCOPED_TRACE(narrow(launcher));
    run(launcher, 3);
    EXPECT_TRUE(file_exists(unused_build)) << "a launcher without a keep period removed an old build";
  }
  EXPECT_FALSE(file_exists(stamp_)) << "a launcher without a keep period went through the cache";
  run_through_pass(current, 4);
  EXPECT_FALSE(file_exists(unused_build)) << "the default period did not remove an old build, so nothing was shown";
  for (size_t i = 0; i < kept.size(); ++i) {
    SCOPED_TRACE(narrow(kept[i]));
    EXPECT_TRUE(file_exists(kept[i]));
    EXPECT_TRUE(same_time(aged[i], last_write(kept[i])));
  }
}

TEST_F(OldBuilds, ABuildWhoseLauncherRunsIsKeptAndRemovedOnceItHasEnded) {
  std::wstring v1 = build(L"v1", "1"), v2 = build(L"v2", "2");
  ProbeReport child;
  StartedProgram running = start_long(v1, join(scratch_, L"v1-report.txt"), child);
  ASSERT_NE(child.pid, 0u) << "v1's child never ran";
  std::wstring old_folder = folder_of(child.module);
  // v1's own upkeep is done once its pass through the cache is.
  ASSERT_TRUE(wait_until([&] { return file_exists(stamp_); }, 60000)) << "v1 never went through the cache";
  make_past(old_folder, 30);

  run_through_pass(v2, 2);
  EXPECT_TRUE(file_exists(join(old_folder, L"probe.exe"))) << "v1's folder was removed while its child ran";
  ASSERT_EQ(WaitForSingleObject(running.process, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "v1's launcher ended before v2 started, so nothing was shown";

  end_process(child.pid, 5);
  EXPECT_EQ(finish_program(running, 60000).exit_code, 5u);
  // Later, and the folder unused for 30 days again.
  make_past(old_folder, 30);
  run_through_pass(v2, 2);
  EXPECT_FALSE(file_exists(old_folder));
  EXPECT_FALSE(file_exists(old_folder + L".removing"));
}

// An old build of many files, whose removal by v2's first start is held in the middle of
// deleting its tombstone.
class OldBuildsBeingRemoved : public OldBuilds {
 protected:
  void SetUp() override {
    OldBuilds::SetUp();
    std::vector<std::pair<std::wstring, std::string>> files;
    for (int i = 0; i < 1500; ++i) {
      files.push_back({L"data\\d" + std::to_wstring(i % 30) + L"\\f" + std::to_wstring(i) + L".txt", std::string(100, 'x')});
    }
    v1_ = build(L"v1", "1", L"", files);
    v2_ = build(L"v2", "2");
    old_folder_ = run_through_pass(v1_, 0);
    tombstone_ = old_folder_ + L".removing";
    make_past(old_folder_, 30);

    remover_ = start_long(v2_, join(scratch_, L"remover-report.txt"), remover_child_);
    ASSERT_NE(remover_child_.pid, 0u) << "v2's child never ran";
    ASSERT_TRUE(wait_until([&] { return file_exists(tombstone_); }, 60000)) << "v1's folder was never renamed";
    machine_.hold(remover_.process);
    files_left_ = list_tree(tombstone_).size();
    ASSERT_GT(files_left_, 0u) << "the tombstone was deleted before it could be held, so nothing would be shown";
    EXPECT_FALSE(file_exists(old_folder_));
  }

  void TearDown() override {
    if (remover_.process != nullptr) {
      machine_.release(remover_.process);
      TerminateProcess(remover_.process, 0xDEAD);
      finish_program(remover_, 60000);
    }
    if (remover_child_.pid != 0) end_process(remover_child_.pid, 0);
  }

  std::wstring v1_, v2_, old_folder_, tombstone_;
  StartedProgram remover_;
  ProbeReport remover_child_;
  ProcessHold machine_;
  size_t files_left_ = 0;
};

TEST_F(OldBuildsBeingRemoved, TwoMoreLaunchersStartingMeanwhileRunNormallyAndLeaveTheRemovalToItsRemover) {
  std::wstring new_folder = folder_of(remover_child_.module);
  StartedProgram first = start_program(v2_, child_options(6, 0));
  StartedProgram second = start_program(v2_, child_options(7, 0));
  const struct {
    StartedProgram* started;
    DWORD exit_code;
  } starts[] = {{&first, 6}, {&second, 7}};
  for (const auto& start : starts) {
    RunResult result = finish_program(*start.started, 120000);
    EXPECT_EQ(result.exit_code, start.exit_code) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(folder_of(parse_probe_report(result.out).module), new_folder);
  }
  EXPECT_EQ(list_tree(tombstone_).size(), files_left_) << "another launcher deleted from the tombstone";

  machine_.release(remover_.process);
  EXPECT_TRUE(wait_until([&] { return !file_exists(tombstone_); }, 60000)) << "the remover did not finish";
  end_process(remover_child_.pid, 8);
  remover_child_.pid = 0;
  EXPECT_EQ(finish_program(remover_, 60000).exit_code, 8u);
  EXPECT_FALSE(file_exists(old_folder_));
  EXPECT_EQ(list_tree(new_folder), (std::vector<std::wstring>{L"build.txt", L"probe.exe"}));
}

TEST_F(OldBuildsBeingRemoved, ATombstoneLeftByAKilledLauncherIsRemovedByTheNextStart) {
  TerminateProcess(remover_.process, 0xDEAD);
  finish_program(remover_, 60000);
  end_process(remover_child_.pid, 0);
  remover_child_.pid = 0;
  ASSERT_TRUE(file_exists(tombstone_));

  ProbeReport next_child;
  StartedProgram next = start_long(v2_, join(scratch_, L"next-report.txt"), next_child);
  ASSERT_NE(next_child.pid, 0u);
  EXPECT_TRUE(wait_until([&] { return !file_exists(tombstone_); }, 60000)) << "the tombstone stayed";
  end_process(next_child.pid, 9);
  EXPECT_EQ(finish_program(next, 60000).exit_code, 9u);
  EXPECT_FALSE(file_exists(old_folder_));
}

// Made from the Linux side (tests/support/foreign_folders.sh): below
// old-builds\temp\.onefile_cache, probe- folders unused for 30 days that another account
// may write into or owns. The user's own old build, which the run removes, and the day's
// pass are made anew here, so that the test runs again on the same fixture.
TEST(OldBuildsOfOthers, AForeignOwnedOrForeignWritableFolderIsLeftAlone) {
  std::wstring scratch = scratch_directory();
  std::wstring folders = built_file(kForeignFolders);
  std::wstring temp = join(folders, L"old-builds\\temp");
  std::wstring cache = join(temp, L".onefile_cache");
  std::wstring app = make_probe_app(join(scratch, L"app"), L"probe.exe", {{L"build.txt", "current"}});
  std::wstring current = pack_app(app, L"probe.exe", join(scratch, L"current.exe"));
  std::wstring own = join(cache, L"probe-00000000000000cc");
  ASSERT_TRUE(file_exists(cache)) << "the fixture did not run";
  DeleteFileW(join(cache, L"probe.swept").c_str());
  CreateDirectoryW(own.c_str(), nullptr);
  write_file(join(own, L"file.txt"), "kept");
  ASSERT_NO_FATAL_FAILURE(age(own, 30));

  std::wstring stamp = join(cache, L"probe.swept");
  run_until(current, temp, join(scratch, L"report.txt"), 0, [&] { return file_exists(stamp); },
            "the pass through the cache was not recorded");
  EXPECT_FALSE(file_exists(own)) << "the user's own old build was not removed, so nothing was shown";
  const struct {
    const wchar_t* folder;
    const wchar_t* marker;  // a case that needs this file, which the fixture made only when it could
  } cases[] = {{L"probe-000000000000000a", nullptr}, {L"probe-000000000000000b", L"foreign-owner"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.folder));
    if (c.marker != nullptr && !file_exists(join(folders, c.marker))) {
      ADD_FAILURE() << "the fixture could not make " << narrow(c.marker) << ": changing a folder's owner needs root";
      continue;
    }
    EXPECT_TRUE(file_exists(join(join(cache, c.folder), L"file.txt")));
  }
}

}  // namespace
}  // namespace onefile::test
