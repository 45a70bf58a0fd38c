// The target spec record in a launcher's image (format/target_spec_record.h), read and
// stamped by the packer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace onefile {

/// The target spec that the image's record holds. Throws WindowsFormatError when the
/// image is no PE image, or its sections outside the resources hold no record or more
/// than one.
std::u16string read_target_spec(std::string_view image);

/// The keep period in days that the record's keep stamp holds (0: never remove), or
/// nullopt when the record carries none. Throws as read_target_spec does.
std::optional<int> read_keep_unused_days(std::string_view image);

/// Writes `spec` into the image's record, NUL-padded, with the keep stamp after its NUL
/// when `keep_unused_days` is set (the packer's per-build folder), and leaves the checksum
/// to the resource writer, which recomputes it. Throws WindowsFormatError as
/// read_target_spec does, and when the target spec, with its stamp, does not fit in the
/// record.
void stamp_target_spec(std::string& image, const std::u16string& spec, std::optional<int> keep_unused_days);

}  // namespace onefile
