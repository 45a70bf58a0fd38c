// How a path spec splits into literal text and placeholders, the one reading that the
// launcher's expansion and the packer's check both act on.
#include "format/path_spec_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace onefile {
namespace {

// Each token as text: literal "ab", placeholder name "{TEMP}@0=0" (where its "{" stands,
// and which placeholder it is, 8 for none), restarted "restarted{TE}@2",
// unclosed "unclosed{TEMP}@4".
std::vector<std::string> tokens_of(const std::u16string& spec) {
  std::vector<std::string> shown;
  SpecTokenizer<char16_t> tokens(spec.data(), spec.size());
  for (SpecToken<char16_t> token; tokens.next(token);) {
    std::string text(token.text, token.text + token.length);
    std::string at = "@" + std::to_string(token.opened_at);
    switch (token.kind) {
      case SpecToken<char16_t>::kLiteral:
        shown.push_back(text);
        break;
      case SpecToken<char16_t>::kPlaceholder:
        shown.push_back("{" + text + "}" + at + "=" + std::to_string(static_cast<int>(token.placeholder)));
        break;
      case SpecToken<char16_t>::kRestartedName:
        shown.push_back("restarted{" + text + "}" + at);
        break;
      case SpecToken<char16_t>::kUnclosedName:
        shown.push_back("unclosed{" + text + "}" + at);
        break;
    }
  }
  return shown;
}

TEST(PathSpecTokens, LiteralRunsAndNamesInOrder) {
  const struct {
    std::u16string spec;
    std::vector<std::string> tokens;
  } rows[] = {
      {u"", {}},
      {u"C:\\x", {"C:\\x"}},
      {u"{TEMP}\\.onefile_cache", {"{TEMP}@0=0", "\\.onefile_cache"}},
      {u"{CACHE_DIR}\\cache\\{PID}", {"{CACHE_DIR}@0=6", "\\cache\\", "{PID}@18=4"}},
      {u"{temp}{Program_Dir}{PROGRAM_BASE}{TIME}{HOME}{PROGRAM}",
       {"{temp}@0=0", "{Program_Dir}@6=3", "{PROGRAM_BASE}@19=2", "{TIME}@33=7", "{HOME}@39=5", "{PROGRAM}@45=1"}},
      // Unknown names: a near miss, an extra space, the empty name.
      {u"{TEMP}\\x{USER}{PROGRAM_BASE_}{ TEMP}{}",
       {"{TEMP}@0=0", "\\x", "{USER}@8=8", "{PROGRAM_BASE_}@14=8", "{ TEMP}@29=8", "{}@36=8"}},
      // A "{" restarts an open name; the "}" outside a name is text.
      {u"ab{TE{TEMP}", {"ab", "restarted{TE}@2", "{TEMP}@5=0"}},
      {u"a}b{TEMP}}", {"a}b", "{TEMP}@3=0", "}"}},
      {u"{{", {"restarted{}@0", "unclosed{}@1"}},
      // A name the spec ends in.
      {u"data{TEMP", {"data", "unclosed{TEMP}@4"}},
      {u"{", {"unclosed{}@0"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.spec));
    EXPECT_EQ(tokens_of(row.spec), row.tokens);
  }
}

TEST(PathSpecTokens, ANameOfAnyLengthThatIsNoPlaceholderIsUnknown) {
  std::u16string spec = u"{" + std::u16string(5000, u'N') + u"}";
  EXPECT_EQ(tokens_of(spec), std::vector<std::string>{"{" + std::string(5000, 'N') + "}@0=8"});
}

}  // namespace
}  // namespace onefile
