// How the command line's build meets system calls that fail: the vector of split
// arguments missing (the system had no memory for it), the module path unreadable or
// longer than its buffer. Neither can be provoked from outside, so this test program puts
// its own answers in its import slots for the two calls. The failing cases end the
// process, so each runs as a death test.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "child/command_line.h"
#include "base/report.h"
#include "paths/executable_path.h"
#include "tests/support/import_replacement.h"
#include "tests/support/module_path_answer.h"

namespace {

bool split_fails = false;
LPWSTR*(WINAPI* system_split)(LPCWSTR, int*);

LPWSTR* WINAPI split(LPCWSTR line, int* count) {
  if (!split_fails) return system_split(line, count);
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

}  // namespace

namespace onefile {
namespace {

// Runs in every test, so also in the process that runs a death test's statement.
void answer_for_the_system(bool fail_split, const std::wstring& module_path) {
  if (system_split == nullptr) {
    system_split = reinterpret_cast<decltype(system_split)>(
        test::replace_import("SHELL32.dll", "CommandLineToArgvW", reinterpret_cast<void*>(&split)));
  }
  split_fails = fail_split;
  test::answer_module_path(module_path);
}

TEST(ChildCommandLineDeathTest, CommandLineThatCannotBeSplitEndsTheRunAsAFailedLaunch) {
  answer_for_the_system(true, test::module_path_of(40));
  EXPECT_EXIT(build_child_command_line(), testing::ExitedWithCode(kReportedFailureStatus),
              "^Error, couldn't launch child \\(\\[Error 8\\] ");
}

TEST(ChildCommandLineDeathTest, UnreadableModulePathIsTheAbnormalStop) {
  answer_for_the_system(false, L"");
  EXPECT_EXIT(build_child_command_line(), testing::ExitedWithCode(kAbnormalStopStatus), "^$");
}

TEST(ChildCommandLineDeathTest, ModulePathTheBufferWouldCutShortIsTheAbnormalStop) {
  answer_for_the_system(false, test::module_path_of(kExecutablePathUnits));
  EXPECT_EXIT(build_child_command_line(), testing::ExitedWithCode(kAbnormalStopStatus), "^$");
}

TEST(ChildCommandLine, ModulePathThatFillsTheBufferIsTheFirstArgument) {
  const std::wstring module_path = test::module_path_of(kExecutablePathUnits - 1);
  answer_for_the_system(false, module_path);
  std::wstring line = build_child_command_line();
  EXPECT_EQ(line.substr(0, line.find(L' ')), module_path);
}

}  // namespace
}  // namespace onefile
