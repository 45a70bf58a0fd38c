// The target spec record in a launcher's image (format/target_spec_record.h), with the
// build settings after the spec (format/build_settings.h), read and stamped by the packer.
#pragma once

#include <string>
#include <string_view>

#include "format/build_settings.h"

namespace onefile {

/// The target spec that the image's record holds. Throws WindowsFormatError when the
/// image is no PE image, or its sections outside the resources hold no record or more
/// than one.
std::u16string read_target_spec(std::string_view image);

/// The build settings that the record holds after the spec, as the launcher reads them:
/// the defaults for a record that holds none (a stub nobody stamped) or a damaged one,
/// which `how` tells apart. Throws as read_target_spec does.
BuildSettings read_stamped_settings(std::string_view image, SettingsRecord* how = nullptr);

/// Writes `spec` into the image's record, NUL-padded, with `settings` after its NUL, and
/// leaves the checksum to the resource writer, which recomputes it. Throws
/// WindowsFormatError as read_target_spec does, and when the target spec is longer than
/// the launcher expands or than the record holds with the settings after it.
void stamp_target_spec(std::string& image, const std::u16string& spec, const BuildSettings& settings);

/// The error dialog choice by the name that --error-dialog takes and `list` shows:
/// "auto" or "never".
std::string_view error_dialog_name(ErrorDialog dialog);

/// The reuse check by the name that --reuse-check takes and `list` shows: "content" or
/// "metadata".
std::string_view reuse_check_name(ReuseCheck check);

}  // namespace onefile
