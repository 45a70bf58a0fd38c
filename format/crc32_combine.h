// Putting the CRC-32 of a whole together from the CRC-32s of its parts, for a file that
// several workers check a range each (the warm check). The CRC-32 is the payload's (the
// reflected polynomial 0xEDB88320 with its bits inverted at start and end, as zlib and
// libdeflate compute it), which libdeflate gives for bytes but cannot combine.
//
// For bytes A followed by B, CRC(A B) = CRC(A) * x^(8 |B|) mod P, XORed with CRC(B): the
// inversions at start and end cancel out. Multiplying by x^(8 n) is linear, so the CRC-32
// of a whole is the XOR of each part's CRC-32 moved past the bytes that follow that part,
// whatever order the parts are done in.
#pragma once

#include <cstdint>

namespace onefile {

/// The CRC-32's polynomial without its x^32 term, reflected: bit 31 holds x^0 and bit 0
/// holds x^31, as a CRC-32's value does.
constexpr uint32_t kCrc32Polynomial = 0xEDB88320;

/// a * b modulo the polynomial, both in the reflected form above.
constexpr uint32_t crc32_multiply(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = uint32_t{1} << 31; bit != 0; bit >>= 1) {
    if ((a & bit) != 0) product ^= b;
    b = (b & 1) != 0 ? (b >> 1) ^ kCrc32Polynomial : b >> 1;  // b * x
  }
  return product;
}

/// What a part whose CRC-32 is `part_crc` contributes to the CRC-32 of a whole where
/// `bytes_after` more bytes follow it: the CRC-32 of the whole is the XOR of its parts'
/// contributions. The last part's contribution is its own CRC-32, and an empty part's is 0.
/// Squares x^8 once per bit of `bytes_after`: 64 products of 32 steps at most.
constexpr uint32_t crc32_contribution(uint32_t part_crc, uint64_t bytes_after) {
  uint32_t power = uint32_t{1} << (31 - 8);  // x^8, one byte's move
  for (; bytes_after != 0; bytes_after >>= 1) {
    if ((bytes_after & 1) != 0) part_crc = crc32_multiply(power, part_crc);
    power = crc32_multiply(power, power);
  }
  return part_crc;
}

}  // namespace onefile
