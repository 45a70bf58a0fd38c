// How the command line's build meets what the system gives: its own command line empty or
// longer than any the system gives a process, the module path unreadable or longer than
// its buffer. None can be provoked from outside, so this test program puts its own answers
// in its import slots for GetCommandLineW and GetModuleFileNameW. The failing cases end
// the process, so each runs as a death test.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "child/command_line.h"
#include "base/report.h"
#include "paths/executable_path.h"
#include "tests/support/import_replacement.h"
#include "tests/support/module_path_answer.h"
#include "tests/support/test_bench.h"

namespace {

std::wstring given_line;
LPWSTR(WINAPI* system_line)();

LPWSTR WINAPI own_line() { return given_line.data(); }

}  // namespace

namespace onefile {
namespace {

// Runs in every test, so also in the process that runs a death test's statement.
void answer_for_the_system(const std::wstring& line, const std::wstring& module_path) {
  if (system_line == nullptr) {
    system_line = reinterpret_cast<decltype(system_line)>(
        test::replace_import("KERNEL32.dll", "GetCommandLineW", reinterpret_cast<void*>(&own_line)));
  }
  given_line = line;
  test::answer_module_path(module_path);
}

TEST(ChildCommandLineDeathTest, CommandLineLongerThanTheSystemGivesIsTheAbnormalStop) {
  answer_for_the_system(L"run " + std::wstring(kCommandLineUnits - 4, L'x'), test::module_path_of(40));
  EXPECT_EXIT(build_child_command_line(), testing::ExitedWithCode(kAbnormalStopStatus), "^$");
}

TEST(ChildCommandLineDeathTest, UnreadableModulePathIsTheAbnormalStop) {
  answer_for_the_system(L"run x", L"");
  EXPECT_EXIT(build_child_command_line(), testing::ExitedWithCode(kAbnormalStopStatus), "^$");
}

TEST(ChildCommandLineDeathTest, ModulePathTheBufferWouldCutShortIsTheAbnormalStop) {
  answer_for_the_system(L"run x", test::module_path_of(kExecutablePathUnits));
  EXPECT_EXIT(build_child_command_line(), testing::ExitedWithCode(kAbnormalStopStatus), "^$");
}

// The module path is read once per process and kept, so the tests that do not end the
// process all answer the same one: the longest the buffer holds.
std::wstring longest_module_path() { return test::module_path_of(kExecutablePathUnits - 1); }

TEST(ChildCommandLine, ModulePathThatFillsTheBufferIsTheFirstArgument) {
  answer_for_the_system(L"run x", longest_module_path());
  std::wstring line = build_child_command_line();
  EXPECT_EQ(line.substr(0, line.find(L' ')), longest_module_path());
}

// The longest line the system gives, of arguments of one unit behind a first one as long
// as the module path: the split fills its text buffer to the last unit, and the child's
// line fills its buffer.
TEST(ChildCommandLine, TheLongestLineIsPassedOnWhole) {
  std::wstring line = longest_module_path();
  while (line.size() + 2 < kCommandLineUnits - 1) line += L" x";
  line += std::wstring(kCommandLineUnits - 1 - line.size(), L'y');
  answer_for_the_system(line, longest_module_path());
  EXPECT_EQ(std::wstring(build_child_command_line()), line);
}

TEST(ChildCommandLine, EmptyCommandLineGivesTheModulePathAlone) {
  answer_for_the_system(L"", longest_module_path());
  EXPECT_EQ(std::wstring(build_child_command_line()), longest_module_path());
}

}  // namespace
}  // namespace onefile
