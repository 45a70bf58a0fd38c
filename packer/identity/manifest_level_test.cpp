// The execution level of a manifest as Windows reads it, and set with every other byte kept.
#include "packer/identity/manifest_level.h"

#include <gtest/gtest.h>

#include "packer/pe/pe_image.h"

namespace onefile {
namespace {

// Ends inside requestedPrivileges, so a test's text lands where the element belongs, after an XML
// declaration and tags that the scanner must pass over.
constexpr char kHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
    "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>\r\n";
// Holds no quote and no "-->", so a value or comment left open before it stays open. Its first '>'
// would close an open tag, which is why the case for a tag that never ends leaves it out.
constexpr char kTail[] = "\r\n</requestedPrivileges></security></trustInfo></assembly>\r\n";

std::string manifest(const std::string& privileges) { return kHead + privileges + kTail; }

TEST(ManifestLevel, ReadsTheLevelAsWindowsDoes) {
  struct Case {
    std::string privileges;
    std::optional<ExecutionLevel> level;
  };
  // The nullopt cases hold the element where it is not markup (a comment, a quoted value, a CDATA
  // section), under a name one letter longer, or not at all. The comment with "->" in it must not
  // end there.
  const Case cases[] = {
      {"<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>", ExecutionLevel::kRequireAdministrator},
      {"<requestedExecutionLevel uiAccess='false' level='highestAvailable'></requestedExecutionLevel>",
       ExecutionLevel::kHighestAvailable},
      {"<ms_asmv3:requestedExecutionLevel\r\n   level = \"asInvoker\" />", ExecutionLevel::kAsInvoker},
      // Visual Studio's template shows the other levels in a comment.
      {"<!-- <requestedExecutionLevel level=\"requireAdministrator\" /> -->\r\n"
       "<requestedExecutionLevel level=\"asInvoker\" />",
       ExecutionLevel::kAsInvoker},
      {"<!-- <requestedExecutionLevel level=\"requireAdministrator\" /> -->", std::nullopt},
      {"<!-- levels -> <requestedExecutionLevel level=\"requireAdministrator\" /> -->", std::nullopt},
      {"<other note=\"<requestedExecutionLevel level='requireAdministrator'/>\"/>", std::nullopt},
      {"<![CDATA[<requestedExecutionLevel level=\"highestAvailable\"/>]]>", std::nullopt},
      {"<requestedExecutionLevels level=\"requireAdministrator\"/>", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.privileges);
    EXPECT_EQ(requested_execution_level(manifest(test.privileges)), test.level);
  }
  std::u16string wide = u"\uFEFF<assembly><requestedExecutionLevel level=\"highestAvailable\"/></assembly>";
  std::string utf16;
  // The low byte goes first, so the mark U+FEFF becomes FF FE and '<' becomes 3C 00: a
  // little-endian manifest with its byte order mark.
  for (char16_t unit : wide) utf16 += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  EXPECT_EQ(requested_execution_level(utf16), ExecutionLevel::kHighestAvailable);
}

TEST(ManifestLevel, RefusesWhatWindowsWouldNotAccept) {
  struct Case {
    std::string text;
    const char* message;
  };
  // Each message is a part of the expected error text, enough to tell which check refused. The
  // level must match exactly: a capital letter or a leading space is enough to fail.
  const Case cases[] = {
      {manifest("<requestedExecutionLevel level=\"admin\"/>"), "'admin', which Windows does not accept"},
      {manifest("<requestedExecutionLevel level=\"RequireAdministrator\"/>"), "'RequireAdministrator'"},
      {manifest("<requestedExecutionLevel level=\" asInvoker\"/>"), "' asInvoker'"},
      {manifest("<requestedExecutionLevel level=\"asInvoker\"/><requestedExecutionLevel level=\"asInvoker\"/>"),
       "an execution level 2 times"},
      {manifest("<requestedExecutionLevel uiAccess=\"false\"/>"), "requestedExecutionLevel without a level"},
      {manifest("<requestedExecutionLevel level=\"asInvoker/>"), "an attribute value never ends"},
      {manifest("<requestedExecutionLevel level=asInvoker/>"), "an attribute value has no quotes"},
      {std::string(kHead) + "<!-- <requestedExecutionLevel level=\"asInvoker\"/>", "a comment never ends"},
      {std::string(kHead) + "<requestedExecutionLevel level=\"asInvoker\"", "a tag never ends"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.message);
    try {
      requested_execution_level(test.text);
      // Reached only when nothing was thrown; an exception of another type leaves the loop and
      // fails the test.
      ADD_FAILURE() << "no refusal";
    } catch (const WindowsFormatError& error) {
      EXPECT_NE(std::string(error.what()).find(test.message), std::string::npos) << error.what();
    }
  }
}

TEST(ManifestLevel, SettingTheLevelKeepsEveryOtherByte) {
  // The comment names asInvoker ahead of the attribute, so a plain search and replace of the word
  // would change the wrong place.
  const std::string before = manifest("<!-- asInvoker -->\r\n<requestedExecutionLevel level='asInvoker' uiAccess=\"false\"/>");
  for (ExecutionLevel level :
       {ExecutionLevel::kAsInvoker, ExecutionLevel::kHighestAvailable, ExecutionLevel::kRequireAdministrator}) {
    std::string after = with_execution_level(before, level);
    EXPECT_EQ(requested_execution_level(after), level);
    std::string expected = before;
    // Searching with the quotes passes over the comment; + 1 steps past the opening quote, and 9
    // is the length of asInvoker.
    size_t value = expected.find("'asInvoker'") + 1;
    expected.replace(value, 9, execution_level_name(level));
    EXPECT_EQ(after, expected);
  }
  // With no element there is no value to replace, and none is added.
  EXPECT_THROW(with_execution_level(manifest(""), ExecutionLevel::kRequireAdministrator), WindowsFormatError);
}

}  // namespace
}  // namespace onefile
