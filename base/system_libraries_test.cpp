// The system's libraries loaded on first use: found in the system folder, never beside
// the program, also on a system without SetDefaultDllDirectories (whose absence the test
// bench makes by answering GetProcAddress). Each case changes how its process searches,
// so it runs in a copy of this test program, with a DLL that leaves a marker when loaded
// beside the copy.
#include "base/system_libraries.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cwctype>
#include <string>

#include "tests/support/build_files.h"
#include "tests/support/child_scenario.h"
#include "tests/support/import_replacement.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

// The planted DLL's name: no system DLL has it, so only a search of the program's own
// folder finds it.
constexpr wchar_t kPlanted[] = L"onefile-marker.dll";

std::wstring lower(std::wstring text) {
  for (wchar_t& unit : text) unit = towlower(unit);
  return text;
}

// The folder of the module that holds `address`, lower case.
std::wstring folder_holding(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    return L"(no module)";
  }
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  std::wstring text(path, length);
  return lower(text.substr(0, text.find_last_of(L'\\')));
}

std::wstring system_folder() {
  wchar_t path[MAX_PATH];
  UINT length = GetSystemDirectoryW(path, MAX_PATH);
  return lower(std::wstring(path, length));
}

// Prints where a function of a library that this program does not import came from, and
// whether the planted DLL was found by system_function and by a plain LoadLibraryW.
void report_searches() {
  void* profile = find_system_function(L"userenv.dll", "GetUserProfileDirectoryW");
  const wchar_t* from = profile == nullptr ? L"nowhere" : folder_holding(profile) == system_folder() ? L"system" : L"elsewhere";
  print(std::wstring(L"userenv from ") + from + L"\n");
  SetLastError(0);
  void* planted = find_system_function(kPlanted, "marker_entry");
  print(L"planted by system_function: " + std::wstring(planted == nullptr ? L"not found" : L"found") + L"\n");
  print(std::wstring(L"planted by LoadLibraryW: ") + (LoadLibraryW(kPlanted) == nullptr ? L"not found" : L"found") + L"\n");
}

const wchar_t* library_folder_given = L"(none)";
BOOL WINAPI record_library_folder(LPCWSTR folder) {
  library_folder_given = folder == nullptr ? L"(null)" : folder[0] == L'\0' ? L"(empty)" : folder;
  return TRUE;
}

const ChildScenario unrestricted("searches unrestricted", [] { report_searches(); });
const ChildScenario restricted("searches restricted", [] {
  restrict_library_search();
  report_searches();
});
const ChildScenario without_default_directories("searches without SetDefaultDllDirectories", [] {
  answer_resolved_function("SetDefaultDllDirectories", nullptr);
  replace_import("KERNEL32.dll", "SetDllDirectoryW", reinterpret_cast<void*>(record_library_folder));
  restrict_library_search();
  print(std::wstring(L"library folder ") + library_folder_given + L"\n");
  report_searches();
});

// This test program copied into a folder with the marker DLL beside it.
std::wstring program_beside_planted_dll(const std::wstring& folder) {
  std::wstring copy = join(folder, L"searching.exe");
  EXPECT_TRUE(CopyFileW(this_program().c_str(), copy.c_str(), FALSE));
  EXPECT_TRUE(CopyFileW(built_file(kMarkerDll).c_str(), join(folder, kPlanted).c_str(), FALSE));
  return copy;
}

bool marker_left(const std::wstring& folder) { return file_exists(join(folder, std::wstring(kPlanted) + L".loaded")); }

TEST(SystemLibraries, ALibraryIsFoundInTheSystemFolderAndNeverBesideTheProgram) {
  const std::wstring folder = scratch_directory();
  RunResult run = run_child_scenario("searches unrestricted", {}, program_beside_planted_dll(folder));
  // The bench itself: before the search is restricted, a plain load finds the planted DLL.
  EXPECT_EQ(run.out, "userenv from system\nplanted by system_function: not found\nplanted by LoadLibraryW: found\n" +
                         std::string(kScenarioReturned));
  EXPECT_TRUE(marker_left(folder));
}

TEST(SystemLibraries, TheRestrictedSearchLeavesOutTheProgramsFolder) {
  const std::wstring folder = scratch_directory();
  RunResult run = run_child_scenario("searches restricted", {}, program_beside_planted_dll(folder));
  EXPECT_EQ(run.out, "userenv from system\nplanted by system_function: not found\nplanted by LoadLibraryW: not found\n" +
                         std::string(kScenarioReturned));
  EXPECT_FALSE(marker_left(folder));
}

// Without SetDefaultDllDirectories, only the current folder leaves the search: a plain load
// still finds the planted DLL, and system_function, which names the system folder, does not.
TEST(SystemLibraries, WithoutSetDefaultDllDirectoriesLibrariesStillComeFromTheSystemFolder) {
  const std::wstring folder = scratch_directory();
  RunResult run = run_child_scenario("searches without SetDefaultDllDirectories", {}, program_beside_planted_dll(folder));
  EXPECT_EQ(run.out, "library folder (empty)\nuserenv from system\nplanted by system_function: not found\n"
                     "planted by LoadLibraryW: found\n" + std::string(kScenarioReturned));
}

TEST(SystemLibraries, AMissingLibraryOrFunctionGivesNothingWithTheSystemsCode) {
  SetLastError(0);
  EXPECT_EQ(find_system_function(L"onefile-no-such-library.dll", "f"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  SetLastError(0);
  EXPECT_EQ(find_system_function(L"kernel32.dll", "OnefileNoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
}

}  // namespace
}  // namespace onefile::test
