// The launcher's own path: directory in short form, file name as it is, computed once.
// get_executable_path keeps its answer for the life of the process, so each case runs in
// a child: a copy of this test program placed where the case needs it.
#include "paths/executable_path.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "child/command_line.h"
#include "base/report.h"
#include "paths/path_spec.h"
#include "tests/support/child_scenario.h"
#include "tests/support/import_replacement.h"
#include "tests/support/module_path_answer.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

constexpr wchar_t kLongFolder[] = L"Long Folder Name With Spaces";
constexpr wchar_t kLongFile[] = L"Paths Test Copy.exe";

// A folder with a long name that holds spaces, with a file of a long name in it; the
// folder's short form differs from its long one.
std::wstring long_folder_in_scratch() {
  std::wstring folder = join(scratch_directory(), kLongFolder);
  CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring shortened = short_form(folder);
  EXPECT_NE(shortened, folder) << "this volume keeps no short names";
  EXPECT_EQ(shortened.find(L' '), std::wstring::npos) << narrow(shortened);
  return folder;
}

// Counting replacements for the two system calls that give the path.
using ModuleFileName = DWORD(WINAPI*)(HMODULE, LPWSTR, DWORD);
using ShortPathName = DWORD(WINAPI*)(LPCWSTR, LPWSTR, DWORD);
ModuleFileName real_module_file_name;
ShortPathName real_short_path_name;
int module_file_name_calls;
int short_path_name_calls;

DWORD WINAPI counted_module_file_name(HMODULE module, LPWSTR path, DWORD size) {
  ++module_file_name_calls;
  return real_module_file_name(module, path, size);
}
DWORD WINAPI counted_short_path_name(LPCWSTR path, LPWSTR shortened, DWORD size) {
  ++short_path_name_calls;
  return real_short_path_name(path, shortened, size);
}

void count_system_calls() {
  real_module_file_name = reinterpret_cast<ModuleFileName>(
      replace_import("KERNEL32.dll", "GetModuleFileNameW", reinterpret_cast<void*>(&counted_module_file_name)));
  real_short_path_name = reinterpret_cast<ShortPathName>(
      replace_import("KERNEL32.dll", "GetShortPathNameW", reinterpret_cast<void*>(&counted_short_path_name)));
}

// Prints the first answer, what the first call asked the system, then the second answer,
// whether it is the same buffer, and what the second call asked.
const ChildScenario executable_path_twice("executable path twice", [] {
  count_system_calls();
  const wchar_t* first = get_executable_path();
  std::wstring first_text = first;
  int first_calls[] = {module_file_name_calls, short_path_name_calls};
  const wchar_t* second = get_executable_path();
  print(first_text + L"\n" + std::to_wstring(first_calls[0]) + L" " + std::to_wstring(first_calls[1]) + L"\n" +
        second + L"\n" + (second == first && second == executable_path ? L"same buffer" : L"another buffer") +
        L"\n" + std::to_wstring(module_file_name_calls - first_calls[0]) + L" " +
        std::to_wstring(short_path_name_calls - first_calls[1]) + L"\n");
});

TEST(ExecutablePath, DirectoryShortFileNameLongAndComputedOnce) {
  std::wstring folder = long_folder_in_scratch();
  std::wstring copy = join(folder, kLongFile);
  ASSERT_TRUE(CopyFileW(this_program().c_str(), copy.c_str(), FALSE));
  std::wstring expected = join(short_form(folder), kLongFile);

  RunResult run = run_child_scenario("executable path twice", {}, copy);
  ASSERT_EQ(run.exit_code, 0u) << run.out << run.err;
  std::wistringstream lines(widen(run.out));
  std::wstring first, second, buffer, returned;
  int first_module_calls = 0, first_short_calls = 0, second_module_calls = -1, second_short_calls = -1;
  std::getline(lines, first);
  lines >> first_module_calls >> first_short_calls;
  lines.ignore();
  std::getline(lines, second);
  std::getline(lines, buffer);
  lines >> second_module_calls >> second_short_calls;
  lines.ignore();
  std::getline(lines, returned);

  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);
  EXPECT_EQ(buffer, L"same buffer");
  // The counting is shown to work on the first call, so the zeros of the second mean
  // that it asked the system nothing.
  EXPECT_GT(first_module_calls, 0);
  EXPECT_GT(first_short_calls, 0);
  EXPECT_EQ(second_module_calls, 0);
  EXPECT_EQ(second_short_calls, 0);
  EXPECT_EQ(returned + L"\n", widen(kScenarioReturned));
}

TEST(ShortenDirectory, ShortensTheDirectoryOnlyAndKeepsALongOneItCannotShorten) {
  std::wstring folder = long_folder_in_scratch();
  write_file(join(folder, kLongFile), "");
  std::wstring missing = join(folder, L"Missing Folder Of Long Name");
  const struct {
    std::wstring path;
    std::wstring shortened;
  } rows[] = {
      {join(folder, kLongFile), join(short_form(folder), kLongFile)},
      {join(missing, kLongFile), join(missing, kLongFile)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(narrow(row.path));
    wchar_t path[kExecutablePathUnits];
    wcscpy(path, row.path.c_str());
    shorten_directory(path);
    EXPECT_EQ(std::wstring(path), row.shortened);
  }
}

// The size query succeeds, the query for the short form itself fails.
DWORD WINAPI short_form_fails(LPCWSTR path, LPWSTR shortened, DWORD size) {
  return shortened == nullptr ? real_short_path_name(path, shortened, size) : 0;
}

TEST(ShortenDirectory, KeepsTheLongFormWhenTheShortFormCannotBeRead) {
  std::wstring folder = long_folder_in_scratch();
  std::wstring long_path = join(folder, kLongFile);
  wchar_t path[kExecutablePathUnits];
  wcscpy(path, long_path.c_str());
  real_short_path_name = reinterpret_cast<ShortPathName>(
      replace_import("KERNEL32.dll", "GetShortPathNameW", reinterpret_cast<void*>(&short_form_fails)));
  shorten_directory(path);
  replace_import("KERNEL32.dll", "GetShortPathNameW", reinterpret_cast<void*>(real_short_path_name));
  EXPECT_EQ(std::wstring(path), long_path);
}

// The system failures that make the abnormal stop, each made by a replacement.
DWORD WINAPI module_file_name_fails(HMODULE, LPWSTR path, DWORD) {
  path[0] = L'\0';
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return 0;
}
DWORD WINAPI module_file_name_cut_short(HMODULE, LPWSTR path, DWORD size) {
  for (DWORD i = 0; i + 1 < size; ++i) path[i] = i % 8 == 2 ? L'\\' : L'x';
  path[size - 1] = L'\0';
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}
DWORD WINAPI short_form_grows(LPCWSTR path, LPWSTR shortened, DWORD) {
  DWORD needed = real_short_path_name(path, nullptr, 0);
  return shortened == nullptr ? needed : needed + 1;
}
wchar_t* __cdecl copy_fails(const wchar_t*) { return nullptr; }

void print_executable_path() { print(get_executable_path()); }

const ChildScenario module_path_fails("module path fails", [] {
  replace_import("KERNEL32.dll", "GetModuleFileNameW", reinterpret_cast<void*>(&module_file_name_fails));
  print_executable_path();
});
const ChildScenario module_path_cut_short("module path cut short", [] {
  replace_import("KERNEL32.dll", "GetModuleFileNameW", reinterpret_cast<void*>(&module_file_name_cut_short));
  print_executable_path();
});
const ChildScenario short_form_grew("short form grew", [] {
  real_short_path_name = reinterpret_cast<ShortPathName>(
      replace_import("KERNEL32.dll", "GetShortPathNameW", reinterpret_cast<void*>(&short_form_grows)));
  print_executable_path();
});
const ChildScenario file_name_copy_fails("file name copy fails", [] {
  replace_import("msvcrt.dll", "_wcsdup", reinterpret_cast<void*>(&copy_fails));
  print_executable_path();
});

TEST(ExecutablePath, FailuresToReadItWholeMakeTheAbnormalStop) {
  std::wstring folder = long_folder_in_scratch();
  std::wstring copy = join(folder, kLongFile);
  ASSERT_TRUE(CopyFileW(this_program().c_str(), copy.c_str(), FALSE));
  for (const char* scenario : {"module path fails", "module path cut short", "short form grew", "file name copy fails"}) {
    SCOPED_TRACE(scenario);
    RunResult run = run_child_scenario(scenario, {}, copy);
    EXPECT_EQ(run.exit_code, static_cast<DWORD>(kAbnormalStopStatus));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
}

// The launcher's path at the edge of its buffer, read the ways a run reads it, in the order
// that ONEFILE_TEST_READERS names them: {PROGRAM}, the executable path and the child's
// first argument. Each prints at once whether it got the path whole, so a read that stops
// the run shows where; the last line counts how often the system was asked.
constexpr wchar_t kModuleUnitsVariable[] = L"ONEFILE_TEST_MODULE_UNITS";
constexpr wchar_t kReadersVariable[] = L"ONEFILE_TEST_READERS";

std::wstring environment_text(const wchar_t* name) {
  wchar_t value[256];
  DWORD length = GetEnvironmentVariableW(name, value, 256);
  return length < 256 ? std::wstring(value, length) : L"";
}

const ChildScenario module_path_readers("module path readers", [] {
  const std::wstring path = module_path_of(std::stoul(environment_text(kModuleUnitsVariable)));
  answer_module_path(path);
  std::wistringstream readers(environment_text(kReadersVariable));
  for (std::wstring reader; std::getline(readers, reader, L',');) {
    std::wstring got;
    if (reader == L"program") {
      // Room for more than any launcher path: only the read itself can refuse.
      static wchar_t output[2 * kExecutablePathUnits];
      got = expand_path_spec(output, L"{PROGRAM}", 2 * kExecutablePathUnits) ? output : L"(refused)";
    } else if (reader == L"executable") {
      got = get_executable_path();
    } else if (reader == L"command") {
      got = split_command_line(build_child_command_line()).front();
    }
    print(reader + L": " + (got == path ? L"whole" : got == L"(refused)" ? got : L"other") + L"\n");
  }
  print(L"asked " + std::to_wstring(module_path_calls()) + L"\n");
});

TEST(ExecutablePath, ReadOnceWithOneLimitOf4096Units) {
  const std::string all_whole = "program: whole\nexecutable: whole\ncommand: whole\nasked 1\n";
  const struct {
    size_t units;
    const wchar_t* readers;
    DWORD exit_code;
    std::string out;
  } rows[] = {
      // Written out, not taken from the buffer's size, so that a smaller buffer fails here.
      {4095, L"program,executable,command", 0, all_whole + kScenarioReturned},
      {4096, L"program,executable,command", 0, all_whole + kScenarioReturned},
      {4096, L"command,executable,program", 0,
       "command: whole\nexecutable: whole\nprogram: whole\nasked 1\n" + std::string(kScenarioReturned)},
      // Cut short by the system: {PROGRAM} fails, the other two stop the run.
      {4097, L"program,executable", static_cast<DWORD>(kAbnormalStopStatus), "program: (refused)\n"},
      {4097, L"command", static_cast<DWORD>(kAbnormalStopStatus), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.units) + " units, " + narrow(row.readers));
    RunOptions options;
    options.set_environment[kModuleUnitsVariable] = std::to_wstring(row.units);
    options.set_environment[kReadersVariable] = row.readers;
    RunResult run = run_child_scenario("module path readers", options);
    EXPECT_EQ(run.exit_code, row.exit_code);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace onefile::test
