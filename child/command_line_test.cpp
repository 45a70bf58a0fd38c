// The child's command line: the launcher's module path first, then every argument
// quoted back so that the standard splitting reads it unchanged.
#include "child/command_line.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/process_state.h"
#include "base/report.h"
#include "tests/support/quoting_cases.h"
#include "tests/support/test_bench.h"

namespace onefile {
namespace {

constexpr wchar_t kModulePath[] = L"C:\\Apps\\run.exe";

std::wstring write_line(const std::vector<std::wstring>& arguments, const wchar_t* module_path = kModulePath) {
  std::vector<const wchar_t*> pointers;
  for (const std::wstring& argument : arguments) pointers.push_back(argument.c_str());
  return write_child_command_line(pointers.data(), pointers.size(), module_path);
}

// The quoting table shared with the end-to-end launch test, behind the module path.
TEST(ChildCommandLine, QuotesEachArgumentSoTheSplitReadsItBack) {
  for (const test::QuotingCase& c : test::kQuotingCases) {
    SCOPED_TRACE(testing::PrintToString(c.passed));
    std::vector<std::wstring> arguments = c.received;
    arguments.insert(arguments.begin(), L"run");
    std::wstring line = write_line(arguments);
    EXPECT_EQ(line, std::wstring(kModulePath) + L" " + c.passed);
    arguments[0] = kModulePath;
    EXPECT_EQ(test::split_command_line(line), arguments);
  }
}

// What only the module path and the first argument bring: the first argument as typed
// never reaches the child, and a module path with a space is quoted.
TEST(ChildCommandLine, TheModulePathTakesThePlaceOfTheFirstArgument) {
  struct Case {
    std::vector<std::wstring> arguments;
    std::wstring line;
    const wchar_t* module_path = kModulePath;
  };
  const Case cases[] = {
      {{L"run"}, LR"(C:\Apps\run.exe)"},
      {{L".\\RUN~1", L"x"}, LR"(C:\Apps\run.exe x)"},
      {{L"run.exe"}, LR"("C:\Program Files\Demo\run.exe")", L"C:\\Program Files\\Demo\\run.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    std::wstring line = write_line(c.arguments, c.module_path);
    EXPECT_EQ(line, c.line);
    std::vector<std::wstring> expected = c.arguments;
    expected[0] = c.module_path;
    EXPECT_EQ(test::split_command_line(line), expected);
  }
}

// The module path and one argument of `length` characters, joined by a space.
std::wstring line_of(size_t length) {
  return write_line({L"run", std::wstring(length - wcslen(kModulePath) - 1, L'x')});
}

TEST(ChildCommandLine, FillsTheBufferToItsLastCharacter) {
  EXPECT_EQ(line_of(kCommandLineUnits - 1).size(), kCommandLineUnits - 1);
}

TEST(ChildCommandLineDeathTest, OneCharacterOverTheBufferIsTheAbnormalStop) {
  EXPECT_EXIT(line_of(kCommandLineUnits), testing::ExitedWithCode(kAbnormalStopStatus), "");
}

TEST(ChildCommandLine, BuiltFromThisProcessItGivesItsOwnArgumentsBehindItsModulePath) {
  wchar_t module[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(nullptr, module, MAX_PATH), 0u);
  std::vector<std::wstring> expected = test::split_command_line(GetCommandLineW());
  expected[0] = module;
  EXPECT_EQ(test::split_command_line(build_child_command_line()), expected);
}

}  // namespace
}  // namespace onefile
