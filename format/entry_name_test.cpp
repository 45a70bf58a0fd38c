// The entry-name rule over the shared table: names that stay inside the target directory
// are taken, and every way out, devices included, is refused, in the launcher's units and
// in the packer's.
#include "format/entry_name.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/entry_name_cases.h"

namespace onefile {
namespace {

TEST(EntryName, TakesNamesInsideTheTargetAndRefusesEveryWayOutAndEveryDevice) {
  for (const test::EntryNameCase& entry : test::kEntryNameCases) {
    std::wstring wide(entry.name.begin(), entry.name.end());
    SCOPED_TRACE(wide);
    bool taken = entry.verdict != test::kRefusedByBoth;
    EXPECT_EQ(is_safe_entry_name(wide.data(), wide.size()), taken) << "the launcher's units";
    EXPECT_EQ(is_safe_entry_name(entry.name.data(), entry.name.size()), taken) << "the packer's units";
  }
}

}  // namespace
}  // namespace onefile
