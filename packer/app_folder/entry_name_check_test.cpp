// Which entry names the packer gives: the launcher's rule plus what Windows refuses.
#include "packer/app_folder/entry_name_check.h"

#include <gtest/gtest.h>

namespace onefile {
namespace {

TEST(EntryNameCheck, AcceptsOrdinaryNamesAndRefusesWhatWindowsOrTheLauncherCannotTake) {
  struct Case {
    std::u16string name;
    bool accepted;
  };
  const Case cases[] = {
      {u"app.exe", true},
      {u"lib\\sub dir\\Qt6Core.dll", true},
      {u"data\\.hidden", true},
      {u"conference.txt", true},
      {u"COM0", true},
      {u"\u00e9t\u00e9\\\u65e5\u672c.txt", true},
      {std::u16string(1023, u'a'), true},
      {std::u16string(1024, u'a'), false},
      {u"", false},
      {u"\\app.exe", false},
      {u"a\\\\b", false},
      {u"a\\", false},
      {u".\\a", false},
      {u"a\\..\\b", false},
      {u"C:\\a", false},
      {u"a/b", false},
      {u"a?b", false},
      {u"a*b", false},
      {u"a|b", false},
      {u"a<b>", false},
      {u"a\"b", false},
      {u"a\tb", false},
      {u"dir.\\a", false},
      {u"a ", false},
      {u"CON", false},
      {u"nul.txt", false},
      {u"sub\\Lpt9.log", false},
      {u"aux .x", false},
  };
  for (const Case& test : cases) {
    std::optional<std::string> problem = entry_name_problem(test.name);
    EXPECT_EQ(!problem.has_value(), test.accepted)
        << "name of " << test.name.size() << " units starting " << std::string(test.name.begin(), test.name.begin() + std::min<size_t>(test.name.size(), 20))
        << (problem ? ": " + *problem : "");
  }
}

TEST(EntryNameCheck, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(fold_ascii_case(u"Lib\\Abc-\u00e9.DLL"), u"LIB\\ABC-\u00e9.DLL");
}

}  // namespace
}  // namespace onefile
