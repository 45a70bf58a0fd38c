// Directory creation against a scripted CreateDirectoryW: which directories are tried, in
// which order, and what the known-directory list spares.
#include "unpacking/directories.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <cwctype>
#include <set>
#include <string>
#include <vector>

#include "base/process_state.h"
#include "base/report.h"
#include "tests/support/child_scenario.h"
#include "tests/support/import_replacement.h"
#include "tests/support/launcher_state.h"

namespace onefile::test {
namespace {

// Takes its text by value, so the caller's string keeps its spelling while the copy becomes a key
// for `FakeDisk`.
std::wstring lower(std::wstring text) {
  for (wchar_t& unit : text) unit = towlower(unit);
  return text;
}

// A file system in memory that answers as Windows does, without regard to letter case:
// 183 for a directory or file that exists, 3 when the parent is missing, 5 for a
// directory it refuses; a bare drive always exists.
struct FakeDisk {
  // The sets hold lower-case keys. `add_directory` lowers its argument, but a test that inserts
  // straight into `files` or `refused` must write the path in lower case, as `q:\r\a`, or no
  // lookup finds it. `calls` keeps each path as it was passed in.
  std::set<std::wstring> directories, files, refused;
  std::vector<std::wstring> calls;

  void add_directory(const std::wstring& path) { directories.insert(lower(path)); }
  bool exists(const std::wstring& path) const {
    std::wstring key = lower(path);
    return directories.count(key) != 0 || (key.size() == 2 && key[1] == L':');
  }
};
// The replaced import is a plain function without a context argument, so it reaches the fixture's
// disk through this pointer.
FakeDisk* disk;

// The refusal is checked before existence, so a refused path gives 5 even if it is also in
// `directories`. The parent is the key cut at its last `\`: for `q:\r\t` it is `q:\r`, and for
// `q:\r` the bare drive `q:`, which exists.
BOOL WINAPI fake_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  disk->calls.push_back(path);
  std::wstring key = lower(path);
  DWORD error = ERROR_SUCCESS;
  if (disk->refused.count(key) != 0) {
    error = ERROR_ACCESS_DENIED;
  } else if (disk->exists(key) || disk->files.count(key) != 0) {
    error = ERROR_ALREADY_EXISTS;
  } else if (key.rfind(L'\\') == std::wstring::npos || !disk->exists(key.substr(0, key.rfind(L'\\')))) {
    error = ERROR_PATH_NOT_FOUND;
  }
  // The error must be set on failure, because `create_directory` tells "already there" from a real
  // failure by `GetLastError` alone.
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  disk->directories.insert(key);
  return TRUE;
}

// Asks the shell for the folder, so the expected first list entry does not come from the {HOME}
// expansion under test.
std::wstring profile_folder() {
  wchar_t folder[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
  return folder;
}

std::vector<std::wstring> known_list() {
  return std::vector<std::wstring>(known_directories, known_directories + known_directory_count);
}

class Directories : public ::testing::Test {
 protected:
  // The import is replaced as soon as the fixture is constructed, but `disk` is set here, so
  // nothing may create a directory before this runs.
  void SetUp() override {
    disk = &disk_;
    disk_.add_directory(L"Q:\\r");
    start_unpacking(L"unused");
  }
  const std::vector<std::wstring>& calls() const { return disk_.calls; }

  FakeDisk disk_;
  ScopedImportReplacement replaced_{"KERNEL32.dll", "CreateDirectoryW", reinterpret_cast<void*>(fake_create_directory)};
  const std::wstring home_ = profile_folder();
};

TEST_F(Directories, WalkUpToAnExistingLevelThenDownAgain) {
  // `b` and `a` fail with 3 because their parents are missing, `T` succeeds because `Q:\r` exists,
  // and then `a` and `b` are made on the way down: five calls.
  EXPECT_TRUE(create_parent_directories(L"Q:\\r\\T\\a\\b\\f"));
  EXPECT_EQ(calls(), (std::vector<std::wstring>{L"Q:\\r\\T\\a\\b", L"Q:\\r\\T\\a", L"Q:\\r\\T", L"Q:\\r\\T\\a",
                                                L"Q:\\r\\T\\a\\b"}));
  EXPECT_EQ(known_list(), (std::vector<std::wstring>{home_, L"Q:\\r\\T", L"Q:\\r\\T\\a", L"Q:\\r\\T\\a\\b"}));

  disk_.calls.clear();
  EXPECT_TRUE(create_parent_directories(L"Q:\\r\\T\\a\\b\\g"));
  // `a` is known by now, but `c` is new and its parent exists, so the first try makes it and the
  // walk ends there.
  EXPECT_TRUE(create_parent_directories(L"Q:\\r\\T\\a\\c\\h"));
  EXPECT_EQ(calls(), std::vector<std::wstring>{L"Q:\\r\\T\\a\\c"}) << "known directories cost no call";
}

TEST_F(Directories, LevelsThatFailAreTriedAgainOnTheWayDown) {
  // `a` is refused with 5, so `b` fails with 3 for want of a parent. `Q:\r` answers 183 and ends
  // the way up. Both failed levels are then tried again, and the false comes from `b`, the last.
  // Failed levels are not remembered, so the list gains just `Q:\r`.
  disk_.refused.insert(L"q:\\r\\a");
  EXPECT_FALSE(create_parent_directories(L"Q:\\r\\a\\b\\f"));
  EXPECT_EQ(calls(), (std::vector<std::wstring>{L"Q:\\r\\a\\b", L"Q:\\r\\a", L"Q:\\r", L"Q:\\r\\a", L"Q:\\r\\a\\b"}));
  EXPECT_EQ(known_list(), (std::vector<std::wstring>{home_, L"Q:\\r"}));
}

TEST_F(Directories, TheListStartsWithTheProfileFolderWhichNeedsNoCall) {
  // The first call puts the profile folder into the empty list before it looks at its own path.
  EXPECT_TRUE(create_directory(L"Q:\\r\\x"));
  EXPECT_EQ(known_list(), (std::vector<std::wstring>{home_, L"Q:\\r\\x"}));
  disk_.calls.clear();
  EXPECT_TRUE(create_directory(home_.c_str()));
  // A walk below the profile folder stops there, even though this disk has no profile.
  EXPECT_FALSE(create_parent_directories((home_ + L"\\x\\y\\f").c_str()));
  EXPECT_EQ(calls(),
            (std::vector<std::wstring>{home_ + L"\\x\\y", home_ + L"\\x", home_ + L"\\x", home_ + L"\\x\\y"}));
}

TEST_F(Directories, ABareDriveCountsAsExistingWithoutACall) {
  // The shortcut looks for a colon as second unit and the end as third, and ignores the first
  // unit, so `7:` and `\:` pass like a real drive.
  for (const wchar_t* drive : {L"Q:", L"7:", L"\\:"}) {
    SCOPED_TRACE(drive);
    EXPECT_TRUE(create_directory(drive));
  }
  EXPECT_TRUE(create_parent_directories(L"P:\\a\\b\\f"));
  EXPECT_EQ(calls(), (std::vector<std::wstring>{L"P:\\a\\b", L"P:\\a", L"P:\\a\\b"}));
  // `P:` is absent because a bare drive returns before anything is remembered, and the walk
  // stopped at `P:\a` without reaching it.
  EXPECT_EQ(known_list(), (std::vector<std::wstring>{home_, L"P:\\a", L"P:\\a\\b"}));

  disk_.calls.clear();
  create_directory(L"Q:\\");
  EXPECT_EQ(calls(), std::vector<std::wstring>{L"Q:\\"}) << "a drive root with its backslash is asked for";
}

TEST_F(Directories, LetterCaseMakesAnotherEntryAndAFileCountsAsADirectory) {
  std::wstring upper_home = home_;
  std::transform(upper_home.begin(), upper_home.end(), upper_home.begin(), towupper);
  // If the profile path had no lower-case letter, both spellings would be equal and the test would
  // show nothing.
  ASSERT_NE(upper_home, home_);
  disk_.add_directory(home_);
  // The known list compares exactly, so the other spelling misses and costs a call. The disk
  // ignores case and answers 183, which adds a second entry for the same folder.
  EXPECT_TRUE(create_directory(upper_home.c_str()));
  EXPECT_EQ(calls(), std::vector<std::wstring>{upper_home});
  EXPECT_EQ(known_list(), (std::vector<std::wstring>{home_, upper_home}));

  disk_.calls.clear();
  disk_.files.insert(L"q:\\r\\file");
  // Windows answers 183 for a file of that name too, so the walk takes `file` for an existing
  // directory and reports success after one call.
  EXPECT_TRUE(create_parent_directories(L"Q:\\r\\file\\f"));
  EXPECT_EQ(calls(), std::vector<std::wstring>{L"Q:\\r\\file"});
}

TEST_F(Directories, PathsWithoutASeparatorAfterTheFirstUnitMakeNothing) {
  // The separator search stops before index 0, so the leading `\` is not a cut. With no level to
  // try, the walk returns true without calling `create_directory`.
  EXPECT_TRUE(create_parent_directories(L"\\f"));
  EXPECT_TRUE(create_parent_directories(L"f"));
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(known_directory_count, 0u) << "{HOME} is not expanded without a directory call";
}

TEST_F(Directories, TheListKeeps1024EntriesAndDirectoriesBeyondStillWork) {
  for (int i = 0; i < 1100; ++i) EXPECT_TRUE(create_directory((L"Q:\\r\\d" + std::to_wstring(i)).c_str()));
  // The profile folder takes one place, so `d0` to `d1022` fill the other 1023. `d1023` to `d1099`
  // are created but not remembered.
  EXPECT_EQ(known_directory_count, 1024u);
  EXPECT_EQ(known_list().back(), L"Q:\\r\\d1022");
  disk_.calls.clear();
  EXPECT_TRUE(create_directory(L"Q:\\r\\d1022"));
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(create_directory(L"Q:\\r\\d1023"));
  EXPECT_TRUE(create_directory(L"Q:\\r\\d1023"));
  EXPECT_EQ(calls(), (std::vector<std::wstring>{L"Q:\\r\\d1023", L"Q:\\r\\d1023"})) << "each costs a call";
  EXPECT_EQ(known_directory_count, 1024u);
}

// Hands the walk's result back as the thread's exit code.
DWORD WINAPI walk_on_small_stack(void* path) {
  return create_parent_directories(static_cast<const wchar_t*>(path)) ? 1 : 0;
}

TEST_F(Directories, TwoThousandMissingLevelsFitASmallStack) {
  // The path has 4 + 2 * 2000 + 2 = 4006 units.
  constexpr int kLevels = 2000;
  std::wstring file = L"Q:\\r";
  for (int i = 0; i < kLevels; ++i) file += L"\\d";
  file += L"\\f";
  create_directory(L"Q:\\r");  // seeds the list here, not on the small stack
  disk_.calls.clear();

  // A walk that kept a path buffer per level would need some 16 MiB of stack here.
  HANDLE thread = CreateThread(nullptr, 256 << 10, walk_on_small_stack, file.data(), STACK_SIZE_PARAM_IS_A_RESERVATION,
                               nullptr);
  ASSERT_NE(thread, nullptr);
  // The thread reads `file` and writes `disk_.calls`, so both must stay untouched until it has
  // ended.
  ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
  DWORD result = 0;
  GetExitCodeThread(thread, &result);
  CloseHandle(thread);
  EXPECT_EQ(result, 1u);

  // Up from the file's directory to the first missing level, which can be made at once,
  // then down again from the level below it.
  std::vector<std::wstring> expected;
  // Level n ends after 4 + 2n units: level 1 is `Q:\r\d`, 6 units. Going up takes 2000 calls and
  // going down 1999, as level 1 was already made: 3999 in all.
  for (int level = kLevels; level >= 1; --level) expected.push_back(file.substr(0, 4 + 2 * level));
  for (int level = 2; level <= kLevels; ++level) expected.push_back(file.substr(0, 4 + 2 * level));
  // Compared as a bool so that a failure prints the number of calls instead of thousands of long
  // paths.
  EXPECT_TRUE(calls() == expected) << calls().size() << " calls";
}

BOOL WINAPI failing_profile_folder(HANDLE, LPWSTR, LPDWORD) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

HMODULE WINAPI missing_library(LPCWSTR, HANDLE, DWORD) {
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

// The profile folder comes from userenv, loaded on first use: the call fails, or the
// library cannot be loaded at all.
const ChildScenario folder_call_fails("profile folder call fails", [] {
  answer_resolved_function("GetUserProfileDirectoryW", reinterpret_cast<void*>(failing_profile_folder));
  // The list is empty in this process, so the call expands {HOME} before it looks at `Q:\r`, and
  // the failed expansion ends the run there.
  create_directory(L"Q:\\r");
});
const ChildScenario library_missing("profile folder library missing", [] {
  replace_import("KERNEL32.dll", "LoadLibraryExW", reinterpret_cast<void*>(missing_library));
  create_directory(L"Q:\\r");
});

TEST(DirectoriesWithoutAProfile, ReportTheSpecAndStop) {
  // These strings must equal the names the scenarios above were given. Both failures must look the
  // same from outside: same status, same message, nothing on standard output.
  for (const char* scenario : {"profile folder call fails", "profile folder library missing"}) {
    SCOPED_TRACE(scenario);
    RunResult run = run_child_scenario(scenario);
    EXPECT_EQ(run.exit_code, static_cast<DWORD>(kAbnormalStopStatus));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error, couldn't runtime expand spec '{HOME}'.\r\n");
  }
}

}  // namespace
}  // namespace onefile::test
