// The entry index: a second resource of a packed executable that lists every payload
// entry's name, size and stored checksum, in payload order, so that a later start can
// check the files on disk without decoding the payload. Written by the packer, read by
// the launcher (which only ever reads it: a bad index is ignored, never trusted) and by
// the packer's list and verify. Plain C++ without allocation, for both sides.
//
// Layout, little-endian, resource RT_RCDATA 28, neutral language:
//   magic            8 bytes  "QFZINDX1"
//   payload bytes    u64      the size of resource 27, magic and trailer included
//   payload hash     u64      XXH3 64-bit (seed 0) of resource 27's bytes
//   entry count      u32
//   entries          per entry: name length u16 (1 to kNameBufferUnits - 1 units),
//                    the name in UTF-16LE without its 0 unit, size u64, stored checksum u32
//   index hash       u64      XXH3 64-bit (seed 0) of every byte before it
#pragma once

#include <cstddef>
#include <cstdint>

namespace onefile {

constexpr int kEntryIndexResourceId = 28;
constexpr char kEntryIndexMagic[8] = {'Q', 'F', 'Z', 'I', 'N', 'D', 'X', '1'};
constexpr size_t kEntryIndexMagicBytes = sizeof kEntryIndexMagic;
constexpr size_t kEntryIndexHeaderBytes = kEntryIndexMagicBytes + 8 + 8 + 4;
constexpr size_t kEntryIndexHashBytes = 8;

/// The bytes an index entry takes when its name has `name_units` UTF-16 units.
constexpr size_t index_entry_bytes(size_t name_units) { return 2 + 2 * name_units + 8 + 4; }

/// 64-bit hash of the payload resource's bytes and of the index itself.
uint64_t entry_index_hash(const void* bytes, size_t count);

/// One entry as the index holds it; `name` points into the index (UTF-16LE, unaligned,
/// `name_units` units, no 0 unit), so read its units with the byte-order helpers.
struct IndexEntry {
  const unsigned char* name;
  size_t name_units;
  uint64_t size;
  uint32_t checksum;
};

/// Reads the index entry by entry; a cursor over an index that passed check_entry_index.
struct IndexCursor {
  const unsigned char* at;
  uint32_t remaining;
};

/// True when `index` is well formed and bound to `payload`: its own hash matches, it
/// describes exactly `payload_bytes` bytes whose hash it holds, its entries fill it to
/// its hash exactly, every name is 1 to 1023 units with no 0 unit and stays inside the
/// target directory, and no checksum is 0. Anything else is an index to ignore.
bool check_entry_index(const unsigned char* index, size_t index_bytes, const unsigned char* payload,
                       uint64_t payload_bytes);

/// The two halves of check_entry_index, for the packer's list and verify, which say which
/// one failed. Well formed: everything but the binding, so the payload is not read.
bool entry_index_well_formed(const unsigned char* index, size_t index_bytes);
/// For a well-formed index: it describes exactly `payload_bytes` bytes whose hash it holds.
bool entry_index_bound(const unsigned char* index, const unsigned char* payload, uint64_t payload_bytes);
/// The size of the payload that a well-formed index describes, and the hash it holds of it.
uint64_t entry_index_payload_bytes(const unsigned char* index);
uint64_t entry_index_payload_hash(const unsigned char* index);

/// The count of entries and a cursor at the first, for an index that passed the check.
uint32_t entry_index_count(const unsigned char* index);
IndexCursor first_index_entry(const unsigned char* index);

/// Fills `entry` with the cursor's entry and moves on; false after the last.
bool next_index_entry(IndexCursor& cursor, IndexEntry& entry);

}  // namespace onefile
