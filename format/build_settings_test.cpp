// The record of build settings: what the packer writes reads back, a record stamped before
// the settings existed still reads, a newer field is skipped by its length, and a damaged
// record gives the defaults.
#include "format/build_settings.h"

#include <gtest/gtest.h>

#include <vector>

namespace onefile {
namespace {

struct Read {
  SettingsRecord how;
  BuildSettings settings;
};

Read read_units(const std::vector<uint16_t>& units) {
  Read read;
  read.how = read_build_settings([&](size_t unit) { return units.at(unit); }, units.size(), read.settings);
  return read;
}

std::vector<uint16_t> written(const BuildSettings& settings) {
  std::vector<uint16_t> units(64, 0);
  size_t count = write_build_settings(settings, [&](size_t unit, uint16_t value) { units.at(unit) = value; }, units.size());
  units.resize(count);
  return units;
}

TEST(BuildSettings, WhatIsWrittenReadsBack) {
  const BuildSettings cases[] = {
      {},
      {14, ExecutionLevel::kAsInvoker},
      {0, ExecutionLevel::kRequireAdministrator},
      {kLongestKeepDays, ExecutionLevel::kHighestAvailable},
      {kNoKeepPeriod, ExecutionLevel::kRequireAdministrator},
  };
  for (const BuildSettings& settings : cases) {
    SCOPED_TRACE(settings.keep_unused_days);
    Read read = read_units(written(settings));
    EXPECT_EQ(read.how, SettingsRecord::kRead);
    EXPECT_EQ(read.settings.keep_unused_days, settings.keep_unused_days);
    EXPECT_EQ(read.settings.execution_level, settings.execution_level);
  }
}

TEST(BuildSettings, ReadsEachShapeOfRecordAsTheLauncherMust) {
  constexpr uint16_t kTag = kBuildSettingsTag, kVersion = kBuildSettingsVersion;
  constexpr uint16_t kKeep = kKeepUnusedDaysField, kLevel = kExecutionLevelField;
  constexpr uint16_t kAdmin = static_cast<uint16_t>(ExecutionLevel::kRequireAdministrator);
  const struct {
    const char* what;
    std::vector<uint16_t> units;
    SettingsRecord how;
    int keep_unused_days;
    ExecutionLevel level;
  } cases[] = {
      {"nothing after the spec", {}, SettingsRecord::kAbsent, kNoKeepPeriod, ExecutionLevel::kAsInvoker},
      {"NULs after the spec", {0, 0, 0}, SettingsRecord::kAbsent, kNoKeepPeriod, ExecutionLevel::kAsInvoker},
      {"the keep stamp of a packer before the settings", {kBuildFolderTag, 30, 0}, SettingsRecord::kRead, 30,
       ExecutionLevel::kAsInvoker},
      {"the keep stamp cut off", {kBuildFolderTag}, SettingsRecord::kDamaged, kNoKeepPeriod, ExecutionLevel::kAsInvoker},
      {"no fields", {kTag, kVersion, 0}, SettingsRecord::kRead, kNoKeepPeriod, ExecutionLevel::kAsInvoker},
      {"a newer field between known ones, skipped by its length",
       {kTag, kVersion, 11, kKeep, 1, 7, 99, 3, 1, 2, 3, kLevel, 1, kAdmin},
       SettingsRecord::kRead, 7, ExecutionLevel::kRequireAdministrator},
      {"a known field of another length, skipped", {kTag, kVersion, 4, kKeep, 2, 7, 7}, SettingsRecord::kRead,
       kNoKeepPeriod, ExecutionLevel::kAsInvoker},
      {"a level none knows, left at asInvoker", {kTag, kVersion, 3, kLevel, 1, 3}, SettingsRecord::kRead, kNoKeepPeriod,
       ExecutionLevel::kAsInvoker},
      {"a keep period past the longest", {kTag, kVersion, 3, kKeep, 1, kLongestKeepDays + 1}, SettingsRecord::kRead,
       kNoKeepPeriod, ExecutionLevel::kAsInvoker},
      {"another version", {kTag, 2, 3, kKeep, 1, 7}, SettingsRecord::kDamaged, kNoKeepPeriod, ExecutionLevel::kAsInvoker},
      {"fields past the space", {kTag, kVersion, 4, kKeep, 1, 7}, SettingsRecord::kDamaged, kNoKeepPeriod,
       ExecutionLevel::kAsInvoker},
      {"a value past the fields", {kTag, kVersion, 3, kKeep, 2, 7, 0}, SettingsRecord::kDamaged, kNoKeepPeriod,
       ExecutionLevel::kAsInvoker},
      {"half a field header", {kTag, kVersion, 4, kKeep, 1, 7, kLevel}, SettingsRecord::kDamaged, kNoKeepPeriod,
       ExecutionLevel::kAsInvoker},
      {"the header cut off", {kTag, kVersion}, SettingsRecord::kDamaged, kNoKeepPeriod, ExecutionLevel::kAsInvoker},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    Read read = read_units(test.units);
    EXPECT_EQ(read.how, test.how);
    EXPECT_EQ(read.settings.keep_unused_days, test.keep_unused_days);
    EXPECT_EQ(read.settings.execution_level, test.level);
  }
}

TEST(BuildSettings, WritesNothingWhereTheRecordDoesNotFit) {
  BuildSettings settings{14, ExecutionLevel::kHighestAvailable};
  size_t needed = written(settings).size();
  std::vector<uint16_t> units(needed - 1, 0);
  EXPECT_EQ(write_build_settings(settings, [&](size_t unit, uint16_t value) { units.at(unit) = value; }, units.size()), 0u);
  EXPECT_EQ(units, std::vector<uint16_t>(needed - 1, 0)) << "a record that does not fit is not begun";
}

}  // namespace
}  // namespace onefile
