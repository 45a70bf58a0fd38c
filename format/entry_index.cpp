#include "format/entry_index.h"

#include <cstring>

#include "format/byte_order.h"
#include "format/entry_name.h"
#include "format/payload_format.h"

// xxHash compiled into this file alone. No build here enables AVX: XXH3 takes its SSE2
// path, whose vectors stay at 128 bits, which the launcher's code must never exceed.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace onefile {
namespace {

constexpr size_t kPayloadBytesOffset = kEntryIndexMagicBytes;
constexpr size_t kPayloadHashOffset = kPayloadBytesOffset + 8;
constexpr size_t kEntryCountOffset = kPayloadHashOffset + 8;

// Checks one entry at `at`, with `left` bytes before the index hash; the entry's length,
// or 0 when it is malformed or does not fit.
size_t checked_entry_bytes(const unsigned char* at, size_t left) {
  if (left < 2) return 0;
  size_t units = read_le16(at);
  if (units == 0 || units >= kNameBufferUnits || left < index_entry_bytes(units)) return 0;
  uint16_t name[kNameBufferUnits];
  for (size_t i = 0; i < units; ++i) name[i] = read_le16(at + 2 + 2 * i);
  if (!is_safe_entry_name(name, units)) return 0;
  if (read_le32(at + 2 + 2 * units + 8) == 0) return 0;
  return index_entry_bytes(units);
}

}  // namespace

uint64_t entry_index_hash(const void* bytes, size_t count) { return XXH3_64bits(bytes, count); }

bool check_entry_index(const unsigned char* index, size_t index_bytes, const unsigned char* payload,
                       uint64_t payload_bytes) {
  // The binding last, as the dearest: the payload's hash reads every byte of it.
  return entry_index_well_formed(index, index_bytes) && entry_index_bound(index, payload, payload_bytes);
}

bool entry_index_well_formed(const unsigned char* index, size_t index_bytes) {
  if (index == nullptr || index_bytes < kEntryIndexHeaderBytes + kEntryIndexHashBytes) return false;
  if (memcmp(index, kEntryIndexMagic, kEntryIndexMagicBytes) != 0) return false;
  size_t hashed = index_bytes - kEntryIndexHashBytes;
  if (entry_index_hash(index, hashed) != read_le64(index + hashed)) return false;

  const unsigned char* at = index + kEntryIndexHeaderBytes;
  const unsigned char* end = index + hashed;
  for (uint32_t count = entry_index_count(index); count > 0; --count) {
    size_t bytes = checked_entry_bytes(at, static_cast<size_t>(end - at));
    if (bytes == 0) return false;
    at += bytes;
  }
  return at == end;
}

bool entry_index_bound(const unsigned char* index, const unsigned char* payload, uint64_t payload_bytes) {
  return payload != nullptr && entry_index_payload_bytes(index) == payload_bytes &&
         entry_index_hash(payload, static_cast<size_t>(payload_bytes)) == entry_index_payload_hash(index);
}

uint64_t entry_index_payload_bytes(const unsigned char* index) { return read_le64(index + kPayloadBytesOffset); }

uint64_t entry_index_payload_hash(const unsigned char* index) { return read_le64(index + kPayloadHashOffset); }

uint32_t entry_index_count(const unsigned char* index) {
  return read_le32(index + kEntryCountOffset);
}

IndexCursor first_index_entry(const unsigned char* index) {
  return IndexCursor{index + kEntryIndexHeaderBytes, entry_index_count(index)};
}

bool next_index_entry(IndexCursor& cursor, IndexEntry& entry) {
  if (cursor.remaining == 0) return false;
  entry.name_units = read_le16(cursor.at);
  entry.name = cursor.at + 2;
  entry.size = read_le64(entry.name + 2 * entry.name_units);
  entry.checksum = read_le32(entry.name + 2 * entry.name_units + 8);
  cursor.at += index_entry_bytes(entry.name_units);
  --cursor.remaining;
  return true;
}

}  // namespace onefile
