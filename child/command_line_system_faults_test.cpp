// How the command line's build meets system calls that fail: the vector of split
// arguments missing (the system had no memory for it), the module path unreadable or
// longer than its buffer. Neither can be provoked from outside, so this test program puts
// its own answers in the import slots through which the launcher code calls shell32 and
// kernel32. Every case ends the process, so each runs as a death test.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "child/command_line.h"
#include "launcher/process_state.h"
#include "launcher/report.h"

namespace {

std::wstring module_path_answer;  // what GetModuleFileNameW reports here, as the system would
bool split_fails = false;

LPWSTR* WINAPI split(LPCWSTR line, int* count) {
  if (!split_fails) {
    auto system_split = reinterpret_cast<decltype(&split)>(
        GetProcAddress(LoadLibraryW(L"shell32.dll"), "CommandLineToArgvW"));
    return system_split(line, count);
  }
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

extern "C" {
void* __imp_CommandLineToArgvW = reinterpret_cast<void*>(&split);
void* __imp_GetModuleFileNameW = reinterpret_cast<void*>(&module_file_name);
}

namespace onefile {
namespace {

// A module path of `length` characters.
std::wstring module_path_of(size_t length) { return L"C:\\" + std::wstring(length - 7, L'm') + L".exe"; }

TEST(ChildCommandLineDeathTest, CommandLineThatCannotBeSplitEndsTheRunAsAFailedLaunch) {
  split_fails = true;
  module_path_answer = module_path_of(20);
  EXPECT_EXIT(build_child_command_line(), testing::ExitedWithCode(kReportedFailureStatus),
              "^Error, couldn't launch child \\(\\[Error 8\\] ");
}

TEST(ChildCommandLineDeathTest, UnreadableModulePathIsTheAbnormalStop) {
  split_fails = false;
  module_path_answer.clear();
  EXPECT_EXIT(build_child_command_line(), testing::ExitedWithCode(kAbnormalStopStatus), "^$");
}

TEST(ChildCommandLineDeathTest, ModulePathTheBufferWouldCutShortIsTheAbnormalStop) {
  split_fails = false;
  module_path_answer = module_path_of(kPathBufferUnits);
  EXPECT_EXIT(build_child_command_line(), testing::ExitedWithCode(kAbnormalStopStatus), "^$");
}

TEST(ChildCommandLine, ModulePathThatFillsTheBufferIsTheFirstArgument) {
  split_fails = false;
  module_path_answer = module_path_of(kPathBufferUnits - 1);
  std::wstring line = build_child_command_line();
  EXPECT_EQ(line.substr(0, line.find(L' ')), module_path_answer);
}

}  // namespace
}  // namespace onefile
