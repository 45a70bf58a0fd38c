// The entry-name rule: names that stay inside the target directory, and every way out,
// devices included.
#include "format/entry_name.h"

#include <gtest/gtest.h>

#include <string>

namespace onefile {
namespace {

template <typename Text>
bool safe(const Text& name) {
  return is_safe_entry_name(name.data(), name.size());
}

TEST(EntryName, PlainRelativePathsAreSafe) {
  for (const wchar_t* name : {L"a.txt", L"app\\bin\\tool.exe", L"...x", L"a..b\\c", L".hidden", L"x.\\y", L"a b\\c ",
                              L"console.txt", L"nul2", L"com10", L"lpt0.txt", L"com", L"acon", L"conin$.txt", L"a\\prn_\\b"}) {
    SCOPED_TRACE(std::wstring(name));
    EXPECT_TRUE(safe(std::wstring(name)));
  }
  EXPECT_TRUE(safe(std::u16string(u"dir\\file.txt"))) << "the packer's units";
}

TEST(EntryName, NamesThatCouldLeaveTheTargetAreRefused) {
  for (const wchar_t* name : {
           L"", L"\\a.txt", L"\\\\server\\share\\a.txt", L"C:\\a.txt", L"C:a.txt", L"a.txt:stream", L"a/b.txt",
           L"../a.txt", L"..\\a.txt", L"a\\..\\..\\b.txt", L"a\\..", L".\\a.txt", L"a\\.\\b.txt", L".", L"..",
           L"a\\\\b.txt", L"a\\", L"\\",
       }) {
    SCOPED_TRACE(std::wstring(name));
    EXPECT_FALSE(safe(std::wstring(name)));
  }
  EXPECT_FALSE(safe(std::u16string(u"..\\x"))) << "the packer's units";
}

TEST(EntryName, DeviceNamesAreRefusedInAnyComponent) {
  for (const wchar_t* name : {L"CON", L"con", L"nul.txt", L"Aux.tar.gz", L"prn .log", L"com1", L"LPT9.dat", L"com\u00B9",
                              L"lpt\u00B3.x", L"CONIN$", L"conout$", L"data\\NUL", L"a\\com3.txt\\b.txt"}) {
    SCOPED_TRACE(std::wstring(name));
    EXPECT_FALSE(safe(std::wstring(name)));
  }
  EXPECT_FALSE(safe(std::u16string(u"lib\\Com7.dll"))) << "the packer's units";
}

}  // namespace
}  // namespace onefile
