// The execution level an application manifest asks for: the level attribute of its
// requestedExecutionLevel element, found by a small scanner of the manifest's markup that
// skips comments, so that the level is read as Windows reads it and can be set with every
// other byte kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "format/build_settings.h"

namespace onefile {

/// The level's name as a manifest spells it.
std::string_view execution_level_name(ExecutionLevel level);

/// The level `manifest` asks for, or nullopt when it asks for none. Throws
/// WindowsFormatError when the value is none that Windows accepts, when it asks more than
/// once, or when the markup is cut short (a comment, tag or attribute value that never
/// ends).
std::optional<ExecutionLevel> requested_execution_level(std::string_view manifest);

/// `manifest` asking for `level`: the value of its one level attribute replaced, every
/// other byte as it was. Throws WindowsFormatError as requested_execution_level does, and
/// when the manifest asks for no level or is not UTF-8.
std::string with_execution_level(std::string_view manifest, ExecutionLevel level);

}  // namespace onefile
