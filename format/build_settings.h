// The build settings that a packed program reads at start, stamped by the packer into the
// target spec record (format/target_spec_record.h) right after the spec's NUL, whatever
// the spec is. Launchers read the spec up to its NUL only, so the settings change nothing
// for a launcher that does not know them.
//
// In UTF-16 units (little-endian bytes in the image):
//   kBuildSettingsTag, kBuildSettingsVersion, the fields' length in units, then the fields;
//   each field: its id, its value's length in units, then the value.
// A reader skips a field whose id it does not know by its length, so a newer packer may
// add fields. A record of another version, or one whose fields run past the space it
// has, gives the defaults: a launcher then removes no old build, runs as asInvoker,
// shows a failure that nobody would see in a message box and checks files by content.
//
// Records stamped before the settings existed hold kBuildFolderTag and the keep period
// alone (the keep stamp); they read as settings with that keep period.
//
// Plain C++, header-only: the launcher reads its own image's units through a volatile
// view, the packer reads and writes an image's bytes; both go through these two functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/target_spec_record.h"

namespace onefile {

constexpr uint16_t kBuildSettingsTag = 0x5342;  // "BS" in little-endian bytes: build settings
constexpr uint16_t kBuildSettingsVersion = 1;
constexpr size_t kBuildSettingsHeaderUnits = 3;
constexpr size_t kFieldHeaderUnits = 2;

/// The field ids.
enum : uint16_t {
  kKeepUnusedDaysField = 1,  // one unit: the keep period in days, 0 for never
  kExecutionLevelField = 2,  // one unit: an ExecutionLevel
  kErrorDialogField = 3,     // one unit: an ErrorDialog
  kReuseCheckField = 4,      // one unit: a ReuseCheck
};
constexpr size_t kKnownFields = 4;

/// The most units write_build_settings writes: the header and every field, each of one unit.
constexpr size_t kLongestSettingsUnits = kBuildSettingsHeaderUnits + kKnownFields * (kFieldHeaderUnits + 1);
static_assert(kLongestSettingsUnits <= kBuildSettingsRoomUnits, "the record keeps room for every field");

/// The execution level that a program's manifest asks Windows for when it starts, in
/// rising order; the field holds what the main program's manifest asks for.
enum class ExecutionLevel : uint16_t { kAsInvoker = 0, kHighestAvailable = 1, kRequireAdministrator = 2 };

/// Whether the launcher shows a failure's message in a message box where it would
/// otherwise be lost (base/error_box.h): kAuto does, kNever (--error-dialog never) does not.
enum class ErrorDialog : uint16_t { kAuto = 0, kNever = 1 };

/// How a later start decides that a file in place needs no writing: kContent reads it
/// and compares its CRC-32 with the entry's; kMetadata (--reuse-check metadata) reuses a
/// file whose file ID, size and last-write time are those the file record holds
/// (format/file_record.h), and reads the others.
enum class ReuseCheck : uint16_t { kContent = 0, kMetadata = 1 };

/// No keep period: the target is not the packer's folder of each build's own.
constexpr int kNoKeepPeriod = -1;

struct BuildSettings {
  int keep_unused_days = kNoKeepPeriod;
  ExecutionLevel execution_level = ExecutionLevel::kAsInvoker;
  ErrorDialog error_dialog = ErrorDialog::kAuto;
  ReuseCheck reuse_check = ReuseCheck::kContent;
};

/// How a record read.
enum class SettingsRecord { kAbsent, kRead, kDamaged };

/// Reads the settings from the `units` units after the spec's NUL, each given by
/// `unit_at(index)`. Leaves `settings` at their defaults for a record that is absent or
/// damaged, and keeps the default of a field whose value is none it knows.
template <typename UnitAt>
SettingsRecord read_build_settings(UnitAt unit_at, size_t units, BuildSettings& settings) {
  settings = BuildSettings{};
  if (units == 0) return SettingsRecord::kAbsent;
  uint16_t tag = unit_at(0);
  if (tag == kBuildFolderTag) {
    if (units < kKeepStampUnits || unit_at(1) > kLongestKeepDays) return SettingsRecord::kDamaged;
    settings.keep_unused_days = unit_at(1);
    return SettingsRecord::kRead;
  }
  if (tag != kBuildSettingsTag) return SettingsRecord::kAbsent;
  if (units < kBuildSettingsHeaderUnits || unit_at(1) != kBuildSettingsVersion) return SettingsRecord::kDamaged;
  size_t end = kBuildSettingsHeaderUnits + unit_at(2);
  if (end > units) return SettingsRecord::kDamaged;
  BuildSettings read;
  for (size_t at = kBuildSettingsHeaderUnits; at < end;) {
    if (end - at < kFieldHeaderUnits) return SettingsRecord::kDamaged;
    uint16_t id = unit_at(at);
    size_t length = unit_at(at + 1);
    at += kFieldHeaderUnits;
    if (length > end - at) return SettingsRecord::kDamaged;
    if (id == kKeepUnusedDaysField && length == 1 && unit_at(at) <= kLongestKeepDays) {
      read.keep_unused_days = unit_at(at);
    } else if (id == kExecutionLevelField && length == 1 &&
               unit_at(at) <= static_cast<uint16_t>(ExecutionLevel::kRequireAdministrator)) {
      read.execution_level = static_cast<ExecutionLevel>(unit_at(at));
    } else if (id == kErrorDialogField && length == 1 && unit_at(at) <= static_cast<uint16_t>(ErrorDialog::kNever)) {
      read.error_dialog = static_cast<ErrorDialog>(unit_at(at));
    } else if (id == kReuseCheckField && length == 1 && unit_at(at) <= static_cast<uint16_t>(ReuseCheck::kMetadata)) {
      read.reuse_check = static_cast<ReuseCheck>(unit_at(at));
    }
    at += length;
  }
  settings = read;
  return SettingsRecord::kRead;
}

/// The units of the record for `settings`, written to `out` through `put_unit(index,
/// value)`; returns how many, or 0 when they would not fit in `capacity` units.
template <typename PutUnit>
size_t write_build_settings(const BuildSettings& settings, PutUnit put_unit, size_t capacity) {
  uint16_t fields[kKnownFields * (kFieldHeaderUnits + 1)];
  size_t field_units = 0;
  auto add = [&](uint16_t id, uint16_t value) {
    fields[field_units++] = id;
    fields[field_units++] = 1;
    fields[field_units++] = value;
  };
  if (settings.keep_unused_days != kNoKeepPeriod) add(kKeepUnusedDaysField, static_cast<uint16_t>(settings.keep_unused_days));
  add(kExecutionLevelField, static_cast<uint16_t>(settings.execution_level));
  add(kErrorDialogField, static_cast<uint16_t>(settings.error_dialog));
  add(kReuseCheckField, static_cast<uint16_t>(settings.reuse_check));
  size_t total = kBuildSettingsHeaderUnits + field_units;
  if (total > capacity) return 0;
  put_unit(0, kBuildSettingsTag);
  put_unit(1, kBuildSettingsVersion);
  put_unit(2, static_cast<uint16_t>(field_units));
  for (size_t i = 0; i < field_units; ++i) put_unit(kBuildSettingsHeaderUnits + i, fields[i]);
  return total;
}

}  // namespace onefile
