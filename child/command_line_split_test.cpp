// The launcher's own splitter of a command line against the system's CommandLineToArgvW:
// a table of cases whose results Windows documents, the shapes it does not document as
// the system's function gives them, and random lines by the hundred thousand. The
// system's function here is Wine's SHELL32 (this test program may import SHELL32; only
// the launcher may not), so the random lines check the splitter against Wine's
// implementation, not against Windows'.
#include "child/command_line_split.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/fault_suite_settings.h"
#include "tests/support/test_bench.h"

namespace onefile {
namespace {

using Arguments = std::vector<std::wstring>;

// What the launcher's splitter gives, in buffers of the sizes it promises to need.
Arguments split_by_launcher(const std::wstring& line) {
  std::vector<wchar_t> text(split_text_units(line.size()));
  std::vector<const wchar_t*> pointers(split_argument_limit(line.size()));
  SplitArguments<wchar_t> split{text.data(), text.size(), pointers.data(), pointers.size(), 0};
  EXPECT_TRUE(split_command_line(line.data(), line.size(), split));
  return Arguments(split.arguments, split.arguments + split.count);
}

// What the system's function gives.
Arguments split_by_system(const std::wstring& line) { return test::split_command_line(line); }

std::wstring module_path() {
  wchar_t path[MAX_PATH];
  EXPECT_NE(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  return path;
}

// Shown with every unit outside printable ASCII as \x{...}, so tabs and quotes read.
std::string shown(const std::wstring& text) {
  std::string out;
  for (wchar_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      char code[16];
      snprintf(code, sizeof code, "\\x{%X}", static_cast<unsigned>(unit));
      out += code;
    }
  }
  return out;
}

struct Case {
  std::wstring line;
  Arguments arguments;
};

void expect_both_give(const Case& c) {
  SCOPED_TRACE("line [" + shown(c.line) + "]");
  EXPECT_EQ(split_by_launcher(c.line), c.arguments);
  EXPECT_EQ(split_by_system(c.line), c.arguments);
}

// Windows documents these: the backslash rules (with the documentation's own examples of
// the C runtime's rules, which CommandLineToArgvW shares for every argument but the
// first), leading white space (an empty first argument) and white space at the end.
TEST(CommandLineSplit, GivesWhatWindowsDocuments) {
  const Case cases[] = {
      {LR"(prog "abc" d e)", {L"prog", L"abc", L"d", L"e"}},
      {LR"(prog a\\b d"e f"g h)", {L"prog", LR"(a\\b)", L"de fg", L"h"}},
      {LR"(prog a\\\"b c d)", {L"prog", LR"(a\"b)", L"c", L"d"}},
      {LR"(prog a\\\\"b c" d e)", {L"prog", LR"(a\\b c)", L"d", L"e"}},
      {LR"(prog \\\\"x" \\\"y \\ z\)", {L"prog", LR"(\\x)", LR"(\"y)", LR"(\\)", LR"(z\)"}},
      {L"  prog x", {L"", L"prog", L"x"}},
      {L"\tprog\tx\t", {L"", L"prog", L"x"}},
      {L"prog x   \t ", {L"prog", L"x"}},
  };
  for (const Case& c : cases) expect_both_give(c);
}

// An empty line: the system gives the program's module path, the launcher's splitter no
// argument, since the launcher puts the module path first whatever the line.
TEST(CommandLineSplit, AnEmptyLineHasNoArgumentAndTheSystemGivesTheModulePath) {
  EXPECT_EQ(split_by_launcher(L""), Arguments{});
  EXPECT_EQ(split_by_system(L""), Arguments{module_path()});
}

// What Windows does not document, as the system's function gives it: the first
// argument's rule, and two quotes inside quoted text.
TEST(CommandLineSplit, GivesWhatTheSystemGivesWhereWindowsDocumentsNothing) {
  const Case cases[] = {
      // The first argument: up to the next quote when it starts with one, with the next
      // argument right behind it; else up to a space or tab, quotes and backslashes literal.
      {L"\"a b\"c d", {L"a b", L"c", L"d"}},
      {L"a\"b c\"d e", {L"a\"b", L"cd e"}},
      {L"\"C:\\Program Files\\app.exe\" x", {L"C:\\Program Files\\app.exe", L"x"}},
      {L"\"a\\\"b c", {L"a\\", L"b", L"c"}},
      {L"a\\\"b c", {L"a\\\"b", L"c"}},
      {L"\"abc", {L"abc"}},
      {L"\"\"", {L""}},
      {L"\"\"\"", {L"", L""}},
      {L"   ", {L""}},
      {L"\t", {L""}},
      // Two quotes inside quoted text: one literal quote, and the quoted text ends.
      {L"x \"a\"\"b\" c", {L"x", L"a\"b c"}},
      {L"x \"\"\" y", {L"x", L"\"", L"y"}},
      {L"x \"\"\"\" y", {L"x", L"\" y"}},
      {L"x \"a b\"\"c d\" e", {L"x", L"a b\"c", L"d e"}},
      {L"x a\"\"b c", {L"x", L"ab", L"c"}},
      {L"x \"\" y", {L"x", L"", L"y"}},
      {L"x \"", {L"x", L""}},
      // Only spaces and tabs split.
      {L"x a\tb\vc\nd\re", {L"x", L"a", L"b\vc\nd\re"}},
  };
  for (const Case& c : cases) expect_both_give(c);
}

// Quotes, backslashes, spaces and tabs most of all, a few letters and other white space,
// and one character outside the BMP (two units).
std::wstring random_line(std::mt19937& random) {
  static const std::vector<std::wstring> pieces = {
      L"\"", L"\"", L"\"", L"\"", L"\\", L"\\", L"\\", L"\\", L" ", L" ", L" ", L"\t", L"\t",
      L"a", L"b", L"\u00e9", L"\v", L"\n", L"\U0001F600",
  };
  std::uniform_int_distribution<size_t> length(0, 24), piece(0, pieces.size() - 1);
  std::wstring line;
  for (size_t count = length(random); count > 0; --count) line += pieces[piece(random)];
  return line;
}

TEST(CommandLineSplit, GivesWhatTheSystemGivesForRandomLines) {
  const int lines = test::environment_number("ONEFILE_SPLIT_LINES", 100000);
  std::mt19937 random(test::announced_seed("ONEFILE_SPLIT_SEED", "random command lines"));
  const std::wstring own_path = module_path();
  int mismatches = 0, empty_lines = 0;
  for (int i = 0; i < lines && mismatches < 10; ++i) {
    std::wstring line = random_line(random);
    Arguments expected = split_by_system(line);
    Arguments got = split_by_launcher(line);
    if (line.empty()) {
      ++empty_lines;
      got.push_back(own_path);
    }
    if (got != expected) {
      ++mismatches;
      std::string shown_expected, shown_got;
      for (const std::wstring& a : expected) shown_expected += " <" + shown(a) + ">";
      for (const std::wstring& a : got) shown_got += " <" + shown(a) + ">";
      ADD_FAILURE() << "line [" << shown(line) << "]\n  system:  " << shown_expected << "\n  launcher:" << shown_got;
    }
  }
  // The empty line is among the lengths drawn, about once in 25.
  EXPECT_GT(empty_lines, 0);
}

// The buffers' sizes are the least that hold every line: lines that need every unit of
// text and every pointer that the sizes give fit, and with one unit or one pointer less
// they do not.
TEST(CommandLineSplit, TheBufferSizesAreTheLeastThatHoldAnyLine) {
  for (const std::wstring line : {L"a", L"x y z w", L" x y z", L"\tx\ty\tz"}) {
    SCOPED_TRACE("line [" + shown(line) + "]");
    for (size_t less_text = 0; less_text <= 1; ++less_text) {
      for (size_t less_pointers = 0; less_pointers <= 1; ++less_pointers) {
        std::vector<wchar_t> text(split_text_units(line.size()) - less_text);
        std::vector<const wchar_t*> pointers(split_argument_limit(line.size()) - less_pointers);
        SplitArguments<wchar_t> split{text.data(), text.size(), pointers.data(), pointers.size(), 0};
        EXPECT_EQ(split_command_line(line.data(), line.size(), split), less_text + less_pointers == 0)
            << less_text << " unit and " << less_pointers << " pointer less";
      }
    }
  }
}

}  // namespace
}  // namespace onefile
