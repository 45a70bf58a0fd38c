// Which names the removal of old builds takes for a build's folder or its tombstone: only
// NAME-ID exactly as the packer makes it, with this application's NAME.
#include "old_builds/build_names.h"

#include <gtest/gtest.h>

#include <string>

namespace onefile {
namespace {

constexpr wchar_t kId[] = L"0123456789abcdef";

std::wstring build(const std::wstring& name) { return name + L"-" + kId; }

TEST(BuildNames, ATargetIsABuildFolderOnlyWhenItsLastPartIsNameAndId) {
  struct Case {
    std::wstring target;
    bool build_folder;
    size_t parent_units, name_units;
  };
  const Case cases[] = {
      {L"C:\\t\\.onefile_cache\\" + build(L"app"), true, 19, 3},
      {L"C:\\t\\.onefile_cache\\" + build(L"My_App-v2.0"), true, 19, 11},
      {L"C:\\c\\" + build(std::wstring(64, L'n')), true, 4, 64},
      {L"C:\\c\\" + build(std::wstring(65, L'n')), false, 0, 0},
      {L"C:\\c\\-" + std::wstring(kId), false, 0, 0},                        // no name
      {L"C:\\c\\app-0123456789abcde", false, 0, 0},                          // 15 digits
      {L"C:\\c\\app-0123456789abcdef0", false, 0, 0},                        // 17 digits
      {L"C:\\c\\app-0123456789ABCDEF", false, 0, 0},                         // the packer writes lower case
      {L"C:\\c\\app_0123456789abcdef", false, 0, 0},
      {L"C:\\c\\my app-0123456789abcdef", false, 0, 0},                      // a character the packer drops
      {L"C:\\c\\" + build(L"app") + L"\\", false, 0, 0},
      {build(L"app"), false, 0, 0},                                          // no parent
      {L"\\" + build(L"app"), false, 0, 0},
      {L"{TEMP}\\.onefile_cache", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target.begin(), c.target.end()));
    BuildFolderName parts{};
    EXPECT_EQ(parse_build_folder(c.target.c_str(), parts), c.build_folder);
    if (!c.build_folder) continue;
    EXPECT_EQ(parts.parent_units, c.parent_units);
    EXPECT_EQ(parts.name_units, c.name_units);
  }
}

TEST(BuildNames, OnlyThisApplicationsBuildsAndTombstonesAreTakenForOnes) {
  struct Case {
    std::wstring name;
    bool build, tombstone;
  };
  const Case cases[] = {
      {build(L"app"), true, false},
      {L"app-fedcba9876543210", true, false},
      {build(L"app") + kTombstoneSuffix, false, true},
      {build(L"other"), false, false},
      {build(L"ap"), false, false},
      {build(L"app2"), false, false},
      {build(L"App"), false, false},
      {build(L"app-x"), false, false},                  // another application, named app-x
      {L"app-0123456789abcde", false, false},           // 15 digits
      {L"app-0123456789abcdef0", false, false},         // 17 digits
      {L"app-0123456789abcdeg", false, false},
      {L"app-0123456789ABCDEF", false, false},
      {L"app", false, false},                           // a folder a target spec named
      {L"app-1.0", false, false},
      {std::wstring(L"app") + kSweepStampSuffix, false, false},
      {build(L"app") + L".old", false, false},
      {build(L"app") + kTombstoneSuffix + L"x", false, false},
      {L"APP-0123~1", false, false},                    // a short name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    EXPECT_EQ(is_build_of(c.name.c_str(), L"app-", 3), c.build);
    EXPECT_EQ(is_tombstone_of(c.name.c_str(), L"app-", 3), c.tombstone);
  }
}

}  // namespace
}  // namespace onefile
