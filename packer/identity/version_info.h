// Version information (an RT_VERSION resource) as Windows' version API reads it: a tree
// of blocks, each with its length, a value and a key, whose root VS_VERSION_INFO holds the
// fixed file information and whose StringFileInfo tables hold the strings Explorer shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace onefile {

namespace pe {
/// The start of every block; the key, a NUL-terminated UTF-16 text, follows, then the
/// value and the children, each on a 4-byte boundary.
struct VersionBlockHeader {
  uint16_t length, value_length, type;
};
constexpr uint16_t kVersionValueText = 1;  // in VersionBlockHeader::type: value_length counts UTF-16 units

struct FixedFileInfo {
  uint32_t signature, struct_version;
  uint32_t file_version_ms, file_version_ls, product_version_ms, product_version_ls;
  uint32_t file_flags_mask, file_flags, file_os, file_type, file_subtype, file_date_ms, file_date_ls;
};
constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
static_assert(sizeof(VersionBlockHeader) == 6 && sizeof(FixedFileInfo) == 52);
}  // namespace pe

struct VersionString {
  std::u16string table;  // the StringTable's key: language and code page as 8 hex digits
  std::u16string name, value;
};

struct VersionInfo {
  bool has_fixed_info = false;
  pe::FixedFileInfo fixed{};
  std::vector<VersionString> strings;  // of every string table, in order

  /// The value of the first string named `name`, or an empty text.
  std::u16string string(std::u16string_view name) const;
};

/// Reads an RT_VERSION resource. Throws PeError when a block's length runs past the
/// resource or its parent, a key is not terminated inside its block, the root's key is
/// not VS_VERSION_INFO, or its fixed file information is short or lacks its signature.
VersionInfo read_version_info(std::string_view resource);

}  // namespace onefile
