// Which entry names stay inside the target directory. Shared by the launcher, which
// refuses an unsafe name before it touches the disk, and the packer, which never writes one.
#pragma once

#include <cstddef>

namespace onefile {

/// True when every "\"-separated component of the name is non-empty, neither "." nor
/// "..", and no unit is ":" or "/": no leading "\", no drive, no way up or out.
template <typename Unit>
bool is_safe_entry_name(const Unit* name, size_t length) {
  size_t component_start = 0;
  for (size_t i = 0; i <= length; ++i) {
    Unit unit = i < length ? name[i] : Unit('\\');
    if (unit == Unit(':') || unit == Unit('/') || unit == Unit('\0')) return false;
    if (unit != Unit('\\')) continue;
    size_t component_length = i - component_start;
    if (component_length == 0) return false;
    if (name[component_start] == Unit('.') &&
        (component_length == 1 || (component_length == 2 && name[component_start + 1] == Unit('.')))) {
      return false;
    }
    component_start = i + 1;
  }
  return true;
}

}  // namespace onefile
