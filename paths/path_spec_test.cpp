// Path-spec expansion, with expectations computed from this machine's own folders, the
// test program's path and process id. What ends the process runs in a child.
#include "paths/path_spec.h"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "base/process_state.h"
#include "base/report.h"
#include "tests/support/child_scenario.h"
#include "tests/support/import_replacement.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

constexpr wchar_t kParentVariable[] = L"MORVIK_ONEFILE_PARENT";
constexpr wchar_t kStartVariable[] = L"MORVIK_ONEFILE_START";
constexpr wchar_t kSpecVariable[] = L"ONEFILE_TEST_SPEC";
constexpr wchar_t kCapacityVariable[] = L"ONEFILE_TEST_CAPACITY";

std::wstring variable(const wchar_t* name) {
  std::vector<wchar_t> value(32768);
  DWORD length = GetEnvironmentVariableW(name, value.data(), 32768);
  return std::wstring(value.data(), length < 32768 ? length : 0);
}

bool is_set(const wchar_t* name) {
  wchar_t value[1];
  return GetEnvironmentVariableW(name, value, 1) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

std::wstring without_trailing_backslashes(std::wstring path) {
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

std::wstring temp_folder() {
  wchar_t path[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, path);
  return std::wstring(path, length);
}

std::wstring shell_folder(int folder_id) {
  wchar_t path[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, folder_id, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  return path;
}

struct Expansion {
  bool result;
  std::wstring output;
};

// The output buffer has sentinel units behind its capacity: an expansion that writes past
// its capacity fails the test.
Expansion expand(const std::wstring& spec, size_t capacity = kPathBufferUnits) {
  constexpr size_t kSentinelUnits = 16;
  std::vector<wchar_t> buffer(capacity + kSentinelUnits, L'#');
  bool result = expand_path_spec(buffer.data(), spec.c_str(), capacity);
  EXPECT_EQ(std::wstring(buffer.data() + capacity, kSentinelUnits), std::wstring(kSentinelUnits, L'#'))
      << "written past the capacity";
  return {result, buffer.data()};
}

// Expands the spec and the capacity given in the environment, and prints the result and
// the output on two lines.
const ChildScenario expand_in_child("expand", [] {
  static wchar_t output[32768];
  std::wstring capacity = variable(kCapacityVariable);
  bool result =
      expand_path_spec(output, variable(kSpecVariable).c_str(), capacity.empty() ? kPathBufferUnits : std::stoul(capacity));
  print(std::wstring(result ? L"true" : L"false") + L"\n" + output + L"\n");
});

// Runs the expand scenario with no MORVIK_ variables unless the row sets them.
RunResult expand_in_child_process(const std::wstring& spec, size_t capacity,
                                  const std::map<std::wstring, std::wstring>& environment = {},
                                  const std::wstring& program = this_program()) {
  RunOptions options;
  options.set_environment = environment;
  for (const wchar_t* name : {kParentVariable, kStartVariable}) {
    if (environment.count(name) == 0) options.unset_environment.push_back(name);
  }
  options.set_environment[kSpecVariable] = spec;
  options.set_environment[kCapacityVariable] = std::to_wstring(capacity);
  return run_child_scenario("expand", options, program);
}

class PathSpec : public ::testing::Test {
 protected:
  void SetUp() override { clear_morvik_variables(); }
  void TearDown() override { clear_morvik_variables(); }
  static void clear_morvik_variables() {
    SetEnvironmentVariableW(kParentVariable, nullptr);
    SetEnvironmentVariableW(kStartVariable, nullptr);
  }

  const std::wstring temp_ = without_trailing_backslashes(temp_folder());
  const std::wstring home_ = shell_folder(CSIDL_PROFILE);
  const std::wstring cache_ = shell_folder(CSIDL_LOCAL_APPDATA);
  const std::wstring program_ = this_program();
  const std::wstring pid_ = std::to_wstring(GetCurrentProcessId());
};

TEST_F(PathSpec, EdgeCaseTable) {
  ASSERT_EQ(program_.substr(program_.size() - 4), L".exe");
  const std::wstring program_base = program_.substr(0, program_.size() - 4);
  const std::wstring program_dir = program_.substr(0, program_.rfind(L'\\'));
  const std::wstring long_name(2000, L'N');
  const struct {
    std::wstring spec;
    std::wstring output;
    bool result;
  } rows[] = {
      {L"{TEMP}\\.onefile_cache", temp_ + L"\\.onefile_cache", true},
      {L"{HOME}", home_, true},
      {L"{CACHE_DIR}\\cache\\{PID}", cache_ + L"\\cache\\" + pid_, true},
      {L"{PROGRAM}", program_, true},
      {L"{PROGRAM_BASE}.dat", program_base + L".dat", true},
      {L"{program_dir}\\data", program_dir + L"\\data", true},
      {L"{TEMP}\\x{USER}", temp_ + L"\\x", false},
      {L"ab{TE{TEMP}", L"ab" + temp_, true},
      {L"data{TEMP", L"data", true},
      {L"", L"", true},
      {L"{}", L"", false},
      // Names match without regard to ASCII case, and only as a whole.
      {L"{Temp};{cache_DIR};{pId};{Program}", temp_ + L";" + cache_ + L";" + pid_ + L";" + program_, true},
      {L"{TEMP }", L"", false},
      {L"{TEMP}{PROGRAM_BASE_}", temp_, false},
      // Every other character is literal, backslashes written in the spec included.
      {L"C:\\a\\\\b\\", L"C:\\a\\\\b\\", true},
      {L"{TEMP}\\\\", temp_ + L"\\\\", true},
      // A "}" outside a placeholder is literal, also right after one.
      {L"a}b{TEMP}}", L"a}b" + temp_ + L"}", true},
      {L"{{TEMP}", temp_, true},
      {L"ab{", L"ab", true},
      // A name too long for the name buffer names nothing, but is restarted and dropped
      // like any other.
      {L"{" + std::wstring(1023, L'N') + L"}", L"", false},
      {L"{" + long_name + L"}", L"", false},
      {L"ab{" + long_name, L"ab", true},
      {L"ab{" + long_name + L"{TEMP}", L"ab" + temp_, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(narrow(row.spec.substr(0, 60)));
    Expansion expansion = expand(row.spec);
    EXPECT_EQ(expansion.output, row.output);
    EXPECT_EQ(expansion.result, row.result);
  }
  EXPECT_FALSE(is_set(kStartVariable));
}

TEST_F(PathSpec, TimeIsStoredAndThenReused) {
  FILETIME before, after;
  GetSystemTimeAsFileTime(&before);
  Expansion first = expand(L"{TEMP}\\run-{TIME}");
  GetSystemTimeAsFileTime(&after);
  ASSERT_TRUE(first.result);
  std::wstring start = variable(kStartVariable);
  EXPECT_EQ(first.output, temp_ + L"\\run-" + start);
  ASSERT_FALSE(start.empty());
  EXPECT_EQ(start.find_first_not_of(L"0123456789"), std::wstring::npos) << narrow(start);
  auto intervals = [](FILETIME time) { return (static_cast<long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime; };
  EXPECT_GE(std::stoll(start), intervals(before));
  EXPECT_LE(std::stoll(start), intervals(after));

  Sleep(20);
  Expansion later = expand(L"{TIME}");
  EXPECT_TRUE(later.result);
  EXPECT_EQ(later.output, start);

  clear_morvik_variables();
  Expansion twice = expand(L"{TIME}-{TIME}");
  EXPECT_TRUE(twice.result);
  std::wstring second_start = variable(kStartVariable);
  ASSERT_FALSE(second_start.empty());
  EXPECT_EQ(twice.output, second_start + L"-" + second_start);
}

TEST_F(PathSpec, InheritedStartAndParentAreTakenAsTheyAre) {
  const struct {
    const wchar_t* parent;  // nullptr: not set
    const wchar_t* start;
    std::wstring spec;
    std::wstring output;
  } rows[] = {
      {L"640", nullptr, L"{PID}", L"640"},
      {L"0640", nullptr, L"x{pid}y", L"x0640y"},
      {L"", nullptr, L"{PID}", pid_},
      {nullptr, L"Run\\7 at noon\\", L"{TIME}", L"Run\\7 at noon\\"},
      {nullptr, L"abc", L"{TEMP}\\{time}-{TIME}", temp_ + L"\\abc-abc"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(narrow(row.spec));
    clear_morvik_variables();
    if (row.parent != nullptr) SetEnvironmentVariableW(kParentVariable, row.parent);
    if (row.start != nullptr) SetEnvironmentVariableW(kStartVariable, row.start);
    Expansion expansion = expand(row.spec);
    EXPECT_TRUE(expansion.result);
    EXPECT_EQ(expansion.output, row.output);
    EXPECT_EQ(variable(kStartVariable), row.start != nullptr ? row.start : L"");
  }
}

TEST_F(PathSpec, LiteralTextFillsTheCapacityLessOne) {
  const std::wstring fits(kPathBufferUnits - 1, L'a');
  Expansion full = expand(fits);
  EXPECT_TRUE(full.result);
  EXPECT_EQ(full.output, fits);

  Expansion over = expand(fits + L"b");
  EXPECT_FALSE(over.result);
  EXPECT_EQ(over.output, fits);
}

// The temporary folder and the launcher's path must fit whole, the temporary folder with
// the backslash that is then stripped; what does not gives false. Room freed by the
// stripping serves the text after it.
TEST_F(PathSpec, RoomLeftForSystemValuesAndLiterals) {
  const size_t temp = temp_.size();
  const size_t program = program_.size();
  ASSERT_EQ(temp_folder(), temp_ + L"\\");
  const struct {
    std::wstring spec;
    size_t capacity;
    std::wstring output;
    bool result;
  } rows[] = {
      {L"{TEMP}", temp + 1, L"", false},
      {L"{TEMP}", temp + 2, temp_, true},
      {L"ab{TEMP}", temp + 3, L"ab", false},
      {L"{TEMP}\\x", temp + 2, temp_ + L"\\", false},
      {L"{TEMP}\\x", temp + 3, temp_ + L"\\x", true},
      {L"{PROGRAM}", program, L"", false},
      {L"{PROGRAM}", program + 1, program_, true},
      {L"{PROGRAM_BASE}", program, L"", false},
      {L"{PROGRAM_BASE}", program + 1, program_.substr(0, program - 4), true},
      {L"{PROGRAM_DIR}", program, L"", false},
      {L"{PROGRAM_DIR}.x", program + 1, program_.substr(0, program_.rfind(L'\\')) + L".x", true},
      {L"{HOME}", home_.size() + 1, home_, true},
      {L"{CACHE_DIR}", cache_.size() + 1, cache_, true},
      {L"{PID}", pid_.size() + 1, pid_, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(narrow(row.spec) + " with capacity " + std::to_string(row.capacity));
    Expansion expansion = expand(row.spec, row.capacity);
    EXPECT_EQ(expansion.output, row.output);
    EXPECT_EQ(expansion.result, row.result);
  }
}

// Stripping may remove backslashes that stood before the placeholder: GetTempPathW gives
// "\\" when TMP is set to it.
TEST_F(PathSpec, StrippingReachesIntoEarlierTextButNotBeforeTheOutput) {
  std::wstring saved_tmp = variable(L"TMP");
  SetEnvironmentVariableW(L"TMP", L"\\\\");
  ASSERT_EQ(temp_folder(), L"\\\\");
  Expansion reaching = expand(L"ab\\\\{TEMP}");
  Expansion whole = expand(L"\\{TEMP}x");
  SetEnvironmentVariableW(L"TMP", saved_tmp.empty() ? nullptr : saved_tmp.c_str());
  EXPECT_TRUE(reaching.result);
  EXPECT_EQ(reaching.output, L"ab");
  EXPECT_TRUE(whole.result);
  EXPECT_EQ(whole.output, L"x");
}

// {HOME} comes from userenv, not from SHELL32, and must be the same folder.
TEST_F(PathSpec, HomeIsTheProfileFolderTheShellGives) {
  Expansion expansion = expand(L"{HOME}");
  EXPECT_TRUE(expansion.result);
  EXPECT_EQ(expansion.output, without_trailing_backslashes(home_));
}

// The user's folders at the root of drive C:, which the system reports with its trailing
// backslash: the shell's folder redirected for this process, and the profile folder
// answered through this program's GetProcAddress.
BOOL WINAPI profile_at_drive_root(HANDLE, LPWSTR folder, LPDWORD units) {
  const wchar_t root[] = L"C:\\";
  if (*units < 4) return FALSE;
  wcscpy(folder, root);
  *units = 4;
  return TRUE;
}

class UserFoldersAtDriveRoot : public PathSpec {
 protected:
  ScopedResolvedFunction profile_{"GetUserProfileDirectoryW", reinterpret_cast<void*>(profile_at_drive_root)};
  void SetUp() override {
    PathSpec::SetUp();
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &redirected_, nullptr),
              ERROR_SUCCESS);
    HKEY folders;
    ASSERT_EQ(RegCreateKeyExW(redirected_, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &folders, nullptr),
              ERROR_SUCCESS);
    const wchar_t root[] = L"C:\\";
    RegSetValueExW(folders, L"Local AppData", 0, REG_SZ, reinterpret_cast<const BYTE*>(root), sizeof root);
    RegCloseKey(folders);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, redirected_), ERROR_SUCCESS);
  }
  void TearDown() override {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(redirected_);
    RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
    PathSpec::TearDown();
  }
  const std::wstring key_ = L"Software\\OnefileTest-" + std::to_wstring(GetCurrentProcessId());
  HKEY redirected_ = nullptr;
};

TEST_F(UserFoldersAtDriveRoot, LoseTheirTrailingBackslash) {
  wchar_t units[16];
  WideBuffer appended = empty_buffer(units, 16);
  ASSERT_TRUE(append_shell_folder(appended, CSIDL_LOCAL_APPDATA));
  ASSERT_EQ(std::wstring(units), L"C:\\") << "the shell folder is not redirected";
  appended = empty_buffer(units, 16);
  ASSERT_TRUE(append_profile_folder(appended));
  ASSERT_EQ(std::wstring(units), L"C:\\") << "the profile folder is not answered";

  const struct {
    std::wstring spec;
    std::wstring output;
  } rows[] = {
      {L"{HOME}\\x", L"C:\\x"},
      {L"{CACHE_DIR}", L"C:"},
      {L"a\\{HOME}{cache_dir}\\y", L"a\\C:C:\\y"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(narrow(row.spec));
    Expansion expansion = expand(row.spec);
    EXPECT_TRUE(expansion.result);
    EXPECT_EQ(expansion.output, row.output);
  }
}

// Values that do not fit, and a parent id that is not all digits, end the process with
// the abnormal stop: no output of the scenario, no "scenario returned".
TEST_F(PathSpec, AbnormalStopsEndTheProcess) {
  const struct {
    std::wstring spec;
    size_t capacity;
    std::map<std::wstring, std::wstring> environment;
  } rows[] = {
      {L"{PID}", kPathBufferUnits, {{kParentVariable, L"64a"}}},
      {L"x{PID}", kPathBufferUnits, {{kParentVariable, L"6 4"}}},
      {L"{PID}", 5, {{kParentVariable, L"12345"}}},
      {L"{PID}", 1, {}},
      {L"ab{TIME}", 4, {{kStartVariable, L"abc"}}},
      {L"{TIME}", 10, {}},
      {L"{HOME}", home_.size(), {}},
      {L"{CACHE_DIR}", cache_.size(), {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(narrow(row.spec) + " with capacity " + std::to_string(row.capacity));
    RunResult run = expand_in_child_process(row.spec, row.capacity, row.environment);
    EXPECT_EQ(run.exit_code, static_cast<DWORD>(kAbnormalStopStatus));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
  // The same scenario, given room, runs to its end.
  RunResult fits = expand_in_child_process(L"{PID}", 6, {{kParentVariable, L"12345"}});
  EXPECT_EQ(fits.exit_code, 0u);
  EXPECT_EQ(fits.out, std::string("true\n12345\n") + kScenarioReturned);
}

// {PROGRAM_BASE} drops ".exe" in any case, and nothing else; {PROGRAM_DIR} is the folder.
TEST_F(PathSpec, ProgramNamesUnderOtherEndings) {
  std::wstring scratch = scratch_directory();
  const struct {
    std::wstring name;
    std::wstring base;
  } rows[] = {
      {L"upper.EXE", L"upper"},
      {L"Mixed.Exe", L"Mixed"},
      {L"sample.com", L"sample.com"},
      {L"sample.exe.com", L"sample.exe.com"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(narrow(row.name));
    std::wstring copy = join(scratch, row.name);
    ASSERT_TRUE(CopyFileW(program_.c_str(), copy.c_str(), FALSE));
    RunResult run = expand_in_child_process(L"{PROGRAM_BASE}|{Program_Dir}|{PROGRAM}", kPathBufferUnits, {}, copy);
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(widen(run.out), L"true\n" + join(scratch, row.base) + L"|" + scratch + L"|" + copy + L"\n" +
                                  widen(kScenarioReturned));
  }
}

}  // namespace
}  // namespace onefile::test
