// Which entry names the packer gives: the launcher's rule plus what Windows refuses.
#include "packer/app_folder/entry_name_check.h"

#include <gtest/gtest.h>

#include "tests/support/entry_name_cases.h"

namespace onefile {
namespace {

// Only a case marked kTakenByBoth may come back without a problem; the wording of a refusal is not
// compared. A mismatch prints the name's length and at most its first 20 units.
TEST(EntryNameCheck, AcceptsOrdinaryNamesAndRefusesWhatWindowsOrTheLauncherCannotTake) {
  for (const test::EntryNameCase& entry : test::kEntryNameCases) {
    std::optional<std::string> problem = entry_name_problem(entry.name);
    EXPECT_EQ(!problem.has_value(), entry.verdict == test::kTakenByBoth)
        << "name of " << entry.name.size() << " units starting " << std::string(entry.name.begin(), entry.name.begin() + std::min<size_t>(entry.name.size(), 20))
        << (problem ? ": " + *problem : "");
  }
}

TEST(EntryNameCheck, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(fold_ascii_case(u"Lib\\Abc-\u00e9.DLL"), u"LIB\\ABC-\u00e9.DLL");
}

}  // namespace
}  // namespace onefile
