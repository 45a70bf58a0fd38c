// Byte order: every number in the shared format (payload entries, the trailer, the target
// spec record, PE headers) is little-endian, whatever the machine. This is the one place
// where bytes become numbers and numbers bytes. `Byte` is char or unsigned char, so the
// packer's strings and the launcher's buffers are read alike; no library, no allocation.
#pragma once

#include <cstdint>

namespace onefile {

template <typename Byte>
constexpr uint16_t read_le16(const Byte* bytes) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) | static_cast<uint8_t>(bytes[1]) << 8);
}

template <typename Byte>
constexpr uint32_t read_le32(const Byte* bytes) {
  return read_le16(bytes) | static_cast<uint32_t>(read_le16(bytes + 2)) << 16;
}

template <typename Byte>
constexpr uint64_t read_le64(const Byte* bytes) {
  return read_le32(bytes) | static_cast<uint64_t>(read_le32(bytes + 4)) << 32;
}

template <typename Byte>
constexpr void write_le16(Byte* bytes, uint16_t value) {
  bytes[0] = static_cast<Byte>(value & 0xFF);
  bytes[1] = static_cast<Byte>(value >> 8);
}

template <typename Byte>
constexpr void write_le32(Byte* bytes, uint32_t value) {
  write_le16(bytes, static_cast<uint16_t>(value));
  write_le16(bytes + 2, static_cast<uint16_t>(value >> 16));
}

template <typename Byte>
constexpr void write_le64(Byte* bytes, uint64_t value) {
  write_le32(bytes, static_cast<uint32_t>(value));
  write_le32(bytes + 4, static_cast<uint32_t>(value >> 32));
}

/// Appends the low `count` bytes of `value`, least significant first, to a byte string
/// such as the packer's std::string.
template <typename Bytes>
void append_le(Bytes& out, uint64_t value, unsigned count) {
  for (unsigned i = 0; i < count; ++i) out.push_back(static_cast<typename Bytes::value_type>((value >> (8 * i)) & 0xFF));
}

}  // namespace onefile
