// Which entry names stay inside the target directory. Shared by the launcher, which
// refuses an unsafe name before it touches the disk, and the packer, which never writes one.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "format/ascii_case.h"
#include "format/payload_format.h"

namespace onefile {

/// True when the component names a Windows device rather than a file: CON, PRN, AUX, NUL,
/// COM1-9 or LPT1-9 (also with the digits ¹ ² ³), before any extension and trailing spaces,
/// in any ASCII case; or CONIN$ or CONOUT$. Opening such a name anywhere opens the device.
template <typename Unit>
bool is_device_name(const Unit* component, size_t length) {
  size_t base = 0;
  while (base < length && component[base] != Unit('.')) ++base;
  while (base > 0 && component[base - 1] == Unit(' ')) --base;
  if (base == 3) {
    for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
      if (equals_ignoring_ascii_case(component, 3, device)) return true;
    }
  }
  if (base == 4 && (equals_ignoring_ascii_case(component, 3, "COM") || equals_ignoring_ascii_case(component, 3, "LPT"))) {
    Unit digit = component[3];
    return (digit >= Unit('1') && digit <= Unit('9')) || digit == Unit(0xB9) || digit == Unit(0xB2) ||
           digit == Unit(0xB3);
  }
  return equals_ignoring_ascii_case(component, length, "CONIN$") ||
         equals_ignoring_ascii_case(component, length, "CONOUT$");
}

/// True when every "\"-separated component of the name is non-empty, neither "." nor
/// "..", nor a device name, and no unit is ":" or "/": no leading "\", no drive, no way
/// up or out, and nothing that opens a device in place of a file.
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
    if (is_device_name(name + component_start, component_length)) return false;
    component_start = i + 1;
  }
  return true;
}

/// The longest name the launcher reads: its name buffer holds the name and its 0 unit. A
/// longer name makes the launcher stop before it touches the disk.
constexpr size_t kLongestEntryNameUnits = kNameBufferUnits - 1;

/// True when the launcher unpacks an entry of this name: it fits the name buffer and is safe.
template <typename Unit>
bool launcher_accepts_entry_name(const Unit* name, size_t length) {
  return length <= kLongestEntryNameUnits && is_safe_entry_name(name, length);
}

}  // namespace onefile
