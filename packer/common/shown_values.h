// Sizes and checksums as the packer shows them to people.
#pragma once

#include <cstdint>
#include <string>

namespace onefile {

/// A size for people: bytes below 1 KiB, otherwise KiB, MiB or GiB with one decimal.
std::string format_size(uint64_t bytes);

/// A stored checksum as list and verify show it: eight lower-case hexadecimal digits.
std::string format_checksum(uint32_t checksum);

}  // namespace onefile
