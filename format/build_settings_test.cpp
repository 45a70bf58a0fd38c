// The record of build settings: what the packer writes reads back, a record stamped before
// the settings existed still reads, a newer field is skipped by its length, and a damaged
// record gives the defaults.
#include "format/build_settings.h"

#include <gtest/gtest.h>

#include <vector>

namespace onefile {
namespace {

// Pairs what read_build_settings returned with the settings it left behind, since the two are
// checked together: a record can come back as kRead and still leave a field at its default, while
// a damaged one must leave every field there.
struct Read {
  SettingsRecord how;
  BuildSettings settings;
};

// Hands the reader exactly the units given, through at(), which throws for an index past the end:
// a read beyond the record then fails the test instead of picking up stray memory.
Read read_units(const std::vector<uint16_t>& units) {
  Read read;
  read.how = read_build_settings([&](size_t unit) { return units.at(unit); }, units.size(), read.settings);
  return read;
}

// The 64 units leave room to spare, as the longest record takes 3 + 4 * 3 = 15.
std::vector<uint16_t> written(const BuildSettings& settings) {
  std::vector<uint16_t> units(64, 0);
  size_t count = write_build_settings(settings, [&](size_t unit, uint16_t value) { units.at(unit) = value; }, units.size());
  // Cut to the count returned, so the vector ends where the record does. Default settings write no
  // keep field and give 3 + 3 * 3 = 12 units.
  units.resize(count);
  return units;
}

TEST(BuildSettings, WhatIsWrittenReadsBack) {
  // The keep period is tried at its edges: kNoKeepPeriod writes no field and comes back as the
  // default, 0 is written as a field like any other day count, and kLongestKeepDays is the largest
  // value the reader takes.
  const BuildSettings cases[] = {
      {},
      {14, ExecutionLevel::kAsInvoker, ErrorDialog::kNever},
      {0, ExecutionLevel::kRequireAdministrator, ErrorDialog::kAuto},
      {kLongestKeepDays, ExecutionLevel::kHighestAvailable, ErrorDialog::kNever},
      {kNoKeepPeriod, ExecutionLevel::kRequireAdministrator, ErrorDialog::kNever},
      {7, ExecutionLevel::kAsInvoker, ErrorDialog::kAuto, ReuseCheck::kMetadata},
  };
  for (const BuildSettings& settings : cases) {
    SCOPED_TRACE(settings.keep_unused_days);
    Read read = read_units(written(settings));
    EXPECT_EQ(read.how, SettingsRecord::kRead);
    EXPECT_EQ(read.settings.keep_unused_days, settings.keep_unused_days);
    EXPECT_EQ(read.settings.execution_level, settings.execution_level);
    EXPECT_EQ(read.settings.error_dialog, settings.error_dialog);
    EXPECT_EQ(read.settings.reuse_check, settings.reuse_check);
  }
}

// Separates three outcomes: a first unit that is neither tag is kAbsent, lengths or a version that
// do not hold are kDamaged, and a well-formed field with an unknown id, length or value is passed
// over while the record stays kRead.
TEST(BuildSettings, ReadsEachShapeOfRecordAsTheLauncherMust) {
  constexpr uint16_t kTag = kBuildSettingsTag, kVersion = kBuildSettingsVersion;
  constexpr uint16_t kKeep = kKeepUnusedDaysField, kLevel = kExecutionLevelField, kDialog = kErrorDialogField;
  constexpr uint16_t kAdmin = static_cast<uint16_t>(ExecutionLevel::kRequireAdministrator);
  constexpr uint16_t kNever = static_cast<uint16_t>(ErrorDialog::kNever);
  constexpr ExecutionLevel kInvoker = ExecutionLevel::kAsInvoker;
  constexpr ErrorDialog kAuto = ErrorDialog::kAuto;
  // Each row's third unit counts the units after the header. In the row with a newer field that is
  // 3 + 5 + 3 + 3 = 14, where id 99 takes two header units and three of value. In "a value past
  // the fields" the count 3 ends the fields at unit 6, so a value of two units from unit 5 is
  // damaged although the vector holds a seventh unit.
  const struct {
    const char* what;
    std::vector<uint16_t> units;
    SettingsRecord how;
    int keep_unused_days;
    ExecutionLevel level;
    ErrorDialog dialog;
    // Rows that leave this out expect the default, content.
    ReuseCheck reuse = ReuseCheck::kContent;
  } cases[] = {
      {"nothing after the spec", {}, SettingsRecord::kAbsent, kNoKeepPeriod, kInvoker, kAuto},
      {"NULs after the spec", {0, 0, 0}, SettingsRecord::kAbsent, kNoKeepPeriod, kInvoker, kAuto},
      {"the keep stamp of a packer before the settings", {kBuildFolderTag, 30, 0}, SettingsRecord::kRead, 30, kInvoker,
       kAuto},
      {"the keep stamp cut off", {kBuildFolderTag}, SettingsRecord::kDamaged, kNoKeepPeriod, kInvoker, kAuto},
      {"no fields", {kTag, kVersion, 0}, SettingsRecord::kRead, kNoKeepPeriod, kInvoker, kAuto},
      {"a newer field between known ones, skipped by its length",
       {kTag, kVersion, 14, kKeep, 1, 7, 99, 3, 1, 2, 3, kLevel, 1, kAdmin, kDialog, 1, kNever},
       SettingsRecord::kRead, 7, ExecutionLevel::kRequireAdministrator, ErrorDialog::kNever},
      {"the error dialog alone, turned off", {kTag, kVersion, 3, kDialog, 1, kNever}, SettingsRecord::kRead,
       kNoKeepPeriod, kInvoker, ErrorDialog::kNever},
      {"a known field of another length, skipped", {kTag, kVersion, 4, kKeep, 2, 7, 7}, SettingsRecord::kRead,
       kNoKeepPeriod, kInvoker, kAuto},
      {"an error dialog of another length, skipped", {kTag, kVersion, 4, kDialog, 2, kNever, kNever},
       SettingsRecord::kRead, kNoKeepPeriod, kInvoker, kAuto},
      {"a level none knows, left at asInvoker", {kTag, kVersion, 3, kLevel, 1, 3}, SettingsRecord::kRead, kNoKeepPeriod,
       kInvoker, kAuto},
      {"an error dialog none knows, left at auto", {kTag, kVersion, 3, kDialog, 1, 2}, SettingsRecord::kRead,
       kNoKeepPeriod, kInvoker, kAuto},
      {"the reuse check alone, by metadata", {kTag, kVersion, 3, kReuseCheckField, 1, 1}, SettingsRecord::kRead,
       kNoKeepPeriod, kInvoker, kAuto, ReuseCheck::kMetadata},
      {"a reuse check none knows, left at content", {kTag, kVersion, 3, kReuseCheckField, 1, 2}, SettingsRecord::kRead,
       kNoKeepPeriod, kInvoker, kAuto},
      {"a keep period past the longest", {kTag, kVersion, 3, kKeep, 1, kLongestKeepDays + 1}, SettingsRecord::kRead,
       kNoKeepPeriod, kInvoker, kAuto},
      {"another version", {kTag, 2, 3, kDialog, 1, kNever}, SettingsRecord::kDamaged, kNoKeepPeriod, kInvoker, kAuto},
      {"fields past the space", {kTag, kVersion, 4, kKeep, 1, 7}, SettingsRecord::kDamaged, kNoKeepPeriod, kInvoker,
       kAuto},
      {"a value past the fields", {kTag, kVersion, 3, kKeep, 2, 7, 0}, SettingsRecord::kDamaged, kNoKeepPeriod,
       kInvoker, kAuto},
      {"half a field header", {kTag, kVersion, 4, kKeep, 1, 7, kLevel}, SettingsRecord::kDamaged, kNoKeepPeriod,
       kInvoker, kAuto},
      {"the header cut off", {kTag, kVersion}, SettingsRecord::kDamaged, kNoKeepPeriod, kInvoker, kAuto},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    Read read = read_units(test.units);
    EXPECT_EQ(read.how, test.how);
    // For damaged rows these are the defaults even where a good field came first: in "half a field
    // header" the keep period 7 is parsed before the damage is met, and must not reach the caller.
    EXPECT_EQ(read.settings.keep_unused_days, test.keep_unused_days);
    EXPECT_EQ(read.settings.execution_level, test.level);
    EXPECT_EQ(read.settings.error_dialog, test.dialog);
    EXPECT_EQ(read.settings.reuse_check, test.reuse);
  }
}

// The writer compares the whole length with the capacity before it puts the first unit, so a
// record is written whole or not at all.
TEST(BuildSettings, WritesNothingWhereTheRecordDoesNotFit) {
  BuildSettings settings{14, ExecutionLevel::kHighestAvailable, ErrorDialog::kNever};
  size_t needed = written(settings).size();
  // All four fields are present, so 15 units are needed and 14 are offered, the closest miss. The
  // zeros would show a started record, whose first unit is the nonzero tag.
  std::vector<uint16_t> units(needed - 1, 0);
  EXPECT_EQ(write_build_settings(settings, [&](size_t unit, uint16_t value) { units.at(unit) = value; }, units.size()), 0u);
  EXPECT_EQ(units, std::vector<uint16_t>(needed - 1, 0)) << "a record that does not fit is not begun";
}

}  // namespace
}  // namespace onefile
