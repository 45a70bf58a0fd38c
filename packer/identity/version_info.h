// Version information (an RT_VERSION resource) as Windows' version API reads it: a tree
// of blocks, each with its length, a value and a key, whose root VS_VERSION_INFO holds the
// fixed file information and whose StringFileInfo tables hold the strings Explorer shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packer/pe/records.h"

namespace onefile {

struct VersionString {
  std::u16string table;  // the StringTable's key: language and code page as 8 hex digits
  std::u16string name, value;
};

struct VersionInfo {
  std::vector<VersionString> strings;  // of every string table, in order

  /// The value of the first string named `name`, or an empty text.
  std::u16string string(std::u16string_view name) const;
};

/// Reads an RT_VERSION resource. Throws WindowsFormatError when a block's length runs
/// past the resource or its parent, a key is not terminated inside its block, the root's
/// key is not VS_VERSION_INFO, or its fixed file information is short or lacks its
/// signature.
VersionInfo read_version_info(std::string_view resource);

}  // namespace onefile
