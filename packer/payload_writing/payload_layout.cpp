/*
 * Produces the bytes around the content: the header that precedes an entry's bytes, and the magic
 * and trailer around a finished frame.
 */
#include "packer/payload_writing/payload_layout.h"

#include <libdeflate.h>

#include "format/byte_order.h"
#include "format/payload_format.h"

namespace onefile {
namespace {

}  // namespace

uint32_t entry_checksum(const std::string& content) {
  return stored_checksum(libdeflate_crc32(0, content.data(), content.size()));
}

void append_entry_header(std::string& list, const std::u16string& name, uint64_t size, uint32_t checksum) {
  for (char16_t unit : name) append_le(list, unit, 2);
  append_le(list, 0, 2);
  append_le(list, size, kEntrySizeBytes);
  append_le(list, checksum, kEntryChecksumBytes);
}

std::string wrap_payload(const std::string& frame, bool trailer) {
  std::string payload(kPayloadMagic, kPayloadMagicBytes);
  payload += frame;
  if (trailer) {
    payload.append(kTrailerZeroBytes, '\0');
    // The size is read before the field is added, so the stored number is the field's own offset,
    // the final length minus 8.
    append_le(payload, payload.size(), kTrailerLengthBytes);
  }
  return payload;
}

}  // namespace onefile
