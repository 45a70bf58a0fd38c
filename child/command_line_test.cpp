// The child's command line: the launcher's module path first, then every argument
// quoted back so that the standard splitting reads it unchanged.
#include "child/command_line.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "launcher/process_state.h"
#include "launcher/report.h"
#include "tests/support/test_bench.h"

namespace onefile {
namespace {

constexpr wchar_t kModulePath[] = L"C:\\Apps\\run.exe";

std::wstring write_line(std::vector<std::wstring> arguments, const wchar_t* module_path = kModulePath) {
  std::vector<wchar_t*> pointers;
  for (std::wstring& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return write_child_command_line(pointers.data(), static_cast<int>(arguments.size()), module_path);
}

struct Case {
  std::vector<std::wstring> arguments;  // after splitting, the first as typed
  std::wstring line;                    // the command line built
  const wchar_t* module_path = kModulePath;
};

const Case kCases[] = {
    {{L"run", L"alpha", L"beta"}, LR"(C:\Apps\run.exe alpha beta)"},
    {{L"run", L"two words"}, LR"(C:\Apps\run.exe "two words")"},
    {{L"run", LR"(say "hi")"}, LR"(C:\Apps\run.exe "say \"hi\"")"},
    {{L"run", LR"(C:\Some Dir\)"}, LR"(C:\Apps\run.exe "C:\Some Dir\\")"},
    {{L"run", LR"(a\"b)"}, LR"(C:\Apps\run.exe "a\\\"b")"},
    {{L"run", LR"(C:\x\y.txt)"}, LR"(C:\Apps\run.exe C:\x\y.txt)"},
    {{L"run", LR"(\\server\share\)"}, LR"(C:\Apps\run.exe \\server\share\)"},
    {{L"run", L"", L"x"}, LR"(C:\Apps\run.exe "" x)"},
    {{L"run.exe"}, LR"("C:\Program Files\Demo\run.exe")", L"C:\\Program Files\\Demo\\run.exe"},
    // Further cases: the first argument as typed, whitespace, carriage return, backslashes, quotes, non-ASCII.
    {{L"run"}, LR"(C:\Apps\run.exe)"},
    {{L".\\RUN~1", L"x"}, LR"(C:\Apps\run.exe x)"},
    {{L"run", L"tab\there", L"line\nfeed", L"vertical\vtab"},
     L"C:\\Apps\\run.exe \"tab\there\" \"line\nfeed\" \"vertical\vtab\""},
    {{L"run", L"carriage\rreturn"}, L"C:\\Apps\\run.exe carriage\rreturn"},
    {{L"run", LR"(trailing\\)", LR"(two trailing\\)"}, LR"(C:\Apps\run.exe trailing\\ "two trailing\\\\")"},
    {{L"run", L"\"", L"\\\"", L"\"\""}, LR"(C:\Apps\run.exe "\"" "\\\"" "\"\"")"},
    {{L"run", L"mid\\\\dle \\\\\"q"}, LR"(C:\Apps\run.exe "mid\\dle \\\\\"q")"},
    {{L"run", L"Gr\u00fc\u00dfe", L"\u65e5\u672c \u8a9e"}, L"C:\\Apps\\run.exe Gr\u00fc\u00dfe \"\u65e5\u672c \u8a9e\""},
};

TEST(ChildCommandLine, QuotesEachArgumentSoTheSplitReadsItBack) {
  for (const Case& c : kCases) {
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
