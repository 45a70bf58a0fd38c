// The rules of path specs that the launcher's expansion and the packer's check of a
// target-directory spec share: the placeholder names, how a name is matched, and the
// buffers a spec is expanded into. Plain C++, for the launcher and both packers.
#pragma once

#include <cstddef>

#include "format/ascii_case.h"

namespace onefile {

/// A full path holds at most kPathBufferUnits - 1 units.
constexpr size_t kPathBufferUnits = 4096;

/// A placeholder name holds at most kPlaceholderNameUnits - 1 units; a longer one names
/// no placeholder.
constexpr size_t kPlaceholderNameUnits = 1024;

enum class Placeholder { kTemp, kProgram, kProgramBase, kProgramDir, kPid, kHome, kCacheDir, kTime, kUnknown };

/// The names, in the order of Placeholder and in the order they are tried.
constexpr const char* kPlaceholderNames[] = {"TEMP", "PROGRAM", "PROGRAM_BASE", "PROGRAM_DIR",
                                             "PID", "HOME", "CACHE_DIR", "TIME"};

/// The placeholder the `length` units at `name` name, matched as a whole without regard
/// to ASCII case; kUnknown for every other name, the empty one included.
template <typename Unit>
constexpr Placeholder look_up_placeholder(const Unit* name, size_t length) {
  for (size_t index = 0; index < sizeof kPlaceholderNames / sizeof kPlaceholderNames[0]; ++index) {
    const char* known = kPlaceholderNames[index];
    size_t at = 0;
    while (at < length && known[at] != '\0' && ascii_upper(name[at]) == static_cast<Unit>(known[at])) ++at;
    if (at == length && known[at] == '\0') return static_cast<Placeholder>(index);
  }
  return Placeholder::kUnknown;
}

}  // namespace onefile
