// How the command line's build meets system calls that fail: the vector of split
// arguments missing (the system had no memory for it), the module path unreadable or
// longer than its buffer. Neither can be provoked from outside, so this test program puts
// its own answers in its import slots for the two calls. The failing cases end the
// process, so each runs as a death test.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "child/command_line.h"
#include "launcher/process_state.h"
#include "launcher/report.h"
#include "tests/support/import_replacement.h"

namespace {

std::wstring module_path_answer;  // what GetModuleFileNameW reports here, as the system would
bool split_fails = false;
LPWSTR*(WINAPI* system_split)(LPCWSTR, int*);

LPWSTR* WINAPI split(LPCWSTR line, int* count) {
  if (!split_fails) return system_split(line, count);
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

// The system's contract: the path cut to fit with its NUL and the capacity returned when
// the buffer is too small, 0 on failure, else the length.
DWORD WINAPI module_file_name(HMODULE, LPWSTR buffer, DWORD capacity) {
  if (module_path_answer.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  size_t copied = std::min<size_t>(module_path_answer.size(), capacity - 1);
  module_path_answer.copy(buffer, copied);
  buffer[copied] = L'\0';
  if (copied < module_path_answer.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return capacity;
  }
  return static_cast<DWORD>(copied);
}

}  // namespace

namespace onefile {
namespace {

// Runs in every test, so also in the process that runs a death test's statement.
void answer_for_the_system(bool fail_split, const std::wstring& module_path) {
  if (system_split == nullptr) {
    system_split = reinterpret_cast<decltype(system_split)>(
        test::replace_import("SHELL32.dll", "CommandLineToArgvW", reinterpret_cast<void*>(&split)));
    test::replace_import("KERNEL32.dll", "GetModuleFileNameW", reinterpret_cast<void*>(&module_file_name));
  }
  split_fails = fail_split;
  module_path_answer = module_path;
}

// A module path of `length` characters.
std::wstring module_path_of(size_t length) { return L"C:\\" + std::wstring(length - 7, L'm') + L".exe"; }

TEST(ChildCommandLineDeathTest, CommandLineThatCannotBeSplitEndsTheRunAsAFailedLaunch) {
  answer_for_the_system(true, module_path_of(20));
  EXPECT_EXIT(build_child_command_line(), testing::ExitedWithCode(kReportedFailureStatus),
              "^Error, couldn't launch child \\(\\[Error 8\\] ");
}

TEST(ChildCommandLineDeathTest, UnreadableModulePathIsTheAbnormalStop) {
  answer_for_the_system(false, L"");
  EXPECT_EXIT(build_child_command_line(), testing::ExitedWithCode(kAbnormalStopStatus), "^$");
}

TEST(ChildCommandLineDeathTest, ModulePathTheBufferWouldCutShortIsTheAbnormalStop) {
  answer_for_the_system(false, module_path_of(kPathBufferUnits));
  EXPECT_EXIT(build_child_command_line(), testing::ExitedWithCode(kAbnormalStopStatus), "^$");
}

TEST(ChildCommandLine, ModulePathThatFillsTheBufferIsTheFirstArgument) {
  answer_for_the_system(false, module_path_of(kPathBufferUnits - 1));
  std::wstring line = build_child_command_line();
  EXPECT_EQ(line.substr(0, line.find(L' ')), module_path_answer);
}

}  // namespace
}  // namespace onefile
