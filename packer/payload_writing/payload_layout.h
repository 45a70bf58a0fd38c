// How the packer lays out a payload's bytes: the header in front of each entry's content,
// with the checksum the reuse check compares, and the magic and trailer around the frame.
// The packer's payload writer streams files through these; the tests' payload kit
// (tests/support/payload_kit.h) composes them into whole payloads, sound or malformed.
#pragma once

#include <cstdint>
#include <string>

namespace onefile {

/// What precedes an entry's content: its name, the number of content bytes, and the
/// CRC-32 of the content as the checksum field stores it.
struct EntryHeader {
  std::u16string name;
  uint64_t size = 0;
  uint32_t checksum = 0;
};

/// The CRC-32 of the bytes, as the checksum field stores it (1 in place of 0).
uint32_t entry_checksum(const std::string& content);

/// Appends what precedes an entry's content: name with its 0 unit, size, checksum.
void append_entry_header(std::string& list, const std::u16string& name, uint64_t size, uint32_t checksum);

/// "QFZ", the frame, and, with `trailer`, seven zero bytes and the payload length minus 8.
std::string wrap_payload(const std::string& frame, bool trailer = true);

}  // namespace onefile
