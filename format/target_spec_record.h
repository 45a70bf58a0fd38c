// The target-directory spec as the launcher's image carries it: a record of fixed size
// in its read-only data, found by its magic. The build writes the default spec into it;
// onefile-pack overwrites the text of a copy and recomputes the image's checksum, so that
// a packed program gets its own spec without a compiler. Plain C++: the packer reads and
// writes the record through these offsets, as little-endian bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/path_spec_rules.h"

namespace onefile {

/// The first bytes of the record, NUL padding included; they occur nowhere else in a stub.
#define ONEFILE_TARGET_SPEC_MAGIC "onefile target spec v1\0"
constexpr size_t kTargetSpecMagicBytes = 24;
static_assert(sizeof ONEFILE_TARGET_SPEC_MAGIC == kTargetSpecMagicBytes);

/// After the magic: the capacity of the text in UTF-16 units (32 bits), then the text,
/// NUL-terminated and padded with NULs.
constexpr size_t kTargetSpecCapacityOffset = kTargetSpecMagicBytes;
constexpr size_t kTargetSpecTextOffset = kTargetSpecCapacityOffset + 4;

/// Room in the record after the longest spec and its NUL, for the build settings
/// (format/build_settings.h), with units to spare for fields a newer packer adds.
constexpr size_t kBuildSettingsRoomUnits = 32;

/// The longest spec the target directory can take (a longer one could never be expanded),
/// its NUL, and the build settings after it.
constexpr size_t kTargetSpecUnits = kPathBufferUnits + kBuildSettingsRoomUnits;

/// The keep stamp of programs packed by a packer without build settings
/// (format/build_settings.h): kBuildFolderTag and the keep period in days (0 for never) in
/// the two units after the spec's NUL, beside the packer's default target alone. The
/// settings reader reads it as settings with that keep period.
constexpr uint16_t kBuildFolderTag = 0x4B42;  // "BK" in little-endian bytes: build, keep
constexpr size_t kKeepStampUnits = 2;
/// The longest keep period the stamp holds, about ten years.
constexpr int kLongestKeepDays = 3650;

#ifdef _WIN32
struct TargetSpecRecord {
  char magic[kTargetSpecMagicBytes];
  uint32_t capacity;
  wchar_t text[kTargetSpecUnits];
};
static_assert(offsetof(TargetSpecRecord, capacity) == kTargetSpecCapacityOffset &&
              offsetof(TargetSpecRecord, text) == kTargetSpecTextOffset);

/// Each launcher build's record, as the build wrote it or the packer stamped it.
extern const TargetSpecRecord kTargetSpecRecord;
#endif

}  // namespace onefile
