// Names compared without regard to case: ASCII letters only, and the whole name.
#include "format/ascii_case.h"

#include <gtest/gtest.h>

#include <string>

namespace onefile {
namespace {

TEST(AsciiCase, FoldsAsciiLettersOnly) {
  const struct {
    char16_t unit, upper;
  } rows[] = {
      {u'a', u'A'}, {u'z', u'Z'}, {u'A', u'A'}, {u'`', u'`'}, {u'{', u'{'}, {u'@', u'@'},
      // Outside ASCII, letters keep their case: é (U+00E9) stays, ł (U+0142) stays.
      {u'\u00e9', u'\u00e9'}, {u'\u0142', u'\u0142'},
  };
  for (const auto& row : rows) EXPECT_EQ(ascii_upper(row.unit), row.upper) << int(row.unit);
}

TEST(AsciiCase, ComparesWholeNamesInEitherCase) {
  const struct {
    std::u16string text;
    const char* word;
    bool equal;
  } rows[] = {
      {u".exe", ".EXE", true}, {u".EXE", ".exe", true},  {u".Exe", ".eXe", true}, {u"Program_Dir", "PROGRAM_DIR", true},
      {u"", "", true},         {u"TEMP", "TEMPX", false}, {u"TEMPX", "TEMP", false}, {u"", "TEMP", false},
      {u"TEM P", "TEMP", false}, {u"@", "`", false},      {u"\u00c9", "E", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.word);
    EXPECT_EQ(equals_ignoring_ascii_case(row.text.data(), row.text.size(), row.word), row.equal);
  }
  const std::u16string name = u".OneFile.Record";
  EXPECT_TRUE(equals_ignoring_ascii_case(name.data(), name.size(), L".onefile.RECORD")) << "a word of wide units";
  EXPECT_FALSE(equals_ignoring_ascii_case(name.data(), name.size(), L".onefile.record.new"));
}

}  // namespace
}  // namespace onefile
