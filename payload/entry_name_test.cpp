// The entry-name rule: names that stay inside the target directory, and every way out.
#include "payload/entry_name.h"

#include <gtest/gtest.h>

#include <string>

namespace onefile {
namespace {

// Takes the length from the string itself, so an empty name reaches the check as length 0.
template <typename Text>
bool safe(const Text& name) {
  return is_safe_entry_name(name.data(), name.size());
}

TEST(EntryName, PlainRelativePathsAreSafe) {
  // Dots are refused only when they make up a whole component: "...x" is four units long, and "x."
  // does not start with a dot.
  for (const wchar_t* name : {L"a.txt", L"app\\bin\\tool.exe", L"...x", L"a..b\\c", L".hidden", L"x.\\y", L"a b\\c "}) {
    SCOPED_TRACE(std::wstring(name));
    EXPECT_TRUE(safe(std::wstring(name)));
  }
  // char16_t is a type distinct from wchar_t, so this exercises a separate instantiation of the
  // template.
  EXPECT_TRUE(safe(std::u16string(u"dir\\file.txt"))) << "the packer's units";
}

TEST(EntryName, NamesThatCouldLeaveTheTargetAreRefused) {
  for (const wchar_t* name : {
           // The end of a name counts as a closing backslash: "" fails at index 0, and "a\" at
           // index 2, each with a component of length 0.
           L"", L"\\a.txt", L"\\\\server\\share\\a.txt", L"C:\\a.txt", L"C:a.txt", L"a.txt:stream", L"a/b.txt",
           L"../a.txt", L"..\\a.txt", L"a\\..\\..\\b.txt", L"a\\..", L".\\a.txt", L"a\\.\\b.txt", L".", L"..",
           L"a\\\\b.txt", L"a\\", L"\\",
       }) {
    SCOPED_TRACE(std::wstring(name));
    EXPECT_FALSE(safe(std::wstring(name)));
  }
  EXPECT_FALSE(safe(std::u16string(u"..\\x"))) << "the packer's units";
}

}  // namespace
}  // namespace onefile
