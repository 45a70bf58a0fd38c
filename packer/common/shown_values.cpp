/*
 * Words byte counts and checksums as short text for messages.
 */
#include "packer/common/shown_values.h"

#include <cstdio>
#include <iterator>

namespace onefile {

std::string format_size(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // 1572864 bytes start as 1536 KiB and become 1.5 MiB; the bound on unit keeps larger sizes in
  // TiB.
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string format_checksum(uint32_t checksum) {
  // Eight digits and the terminating zero.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", checksum);
  return text;
}

}  // namespace onefile
