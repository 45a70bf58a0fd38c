/*
 * Writes the entry index as one string: magic, the payload's size and hash, the entry count, the
 * entries, and last a hash of what precedes it. entry_index_for lays it out and then runs the
 * reader's check; entry_index_of_payload first recovers the headers by walking the payload and
 * passes them on the same way.
 */
#include "packer/payload_writing/entry_index_writer.h"

#include <limits>

#include "format/byte_order.h"
#include "format/entry_index.h"
#include "packer/common/pack_error.h"
#include "packer/payload_writing/payload_walker.h"

namespace onefile {
namespace {

const unsigned char* unsigned_bytes(std::string_view bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }

// Collects what the payload's entry headers say; the content is decoded and dropped.
class HeaderCollector : public EntryVisitor {
 public:
  void begin_entry(const EntryHeader& header) override { entries.push_back(header); }
  void content(std::string_view) override {}
  void end_entry() override {}

  std::vector<EntryHeader> entries;
};

}  // namespace

std::string lay_out_entry_index(const std::vector<EntryHeader>& entries, std::string_view payload) {
  if (entries.size() > std::numeric_limits<uint32_t>::max()) {
    throw PackError("the payload holds " + std::to_string(entries.size()) + " entries; an entry index lists at most 4294967295");
  }
  std::string index(kEntryIndexMagic, kEntryIndexMagicBytes);
  append_le(index, payload.size(), 8);
  append_le(index, entry_index_hash(payload.data(), payload.size()), 8);
  append_le(index, entries.size(), 4);
  for (const EntryHeader& entry : entries) {
    if (entry.name.size() > std::numeric_limits<uint16_t>::max()) {
      throw PackError("an entry name of " + std::to_string(entry.name.size()) + " units is too long for an entry index");
    }
    // The unit count goes before the name and no zero unit follows it. An entry named a.txt takes
    // 2 + 10 + 8 + 4 = 24 bytes.
    append_le(index, entry.name.size(), 2);
    for (char16_t unit : entry.name) append_le(index, unit, 2);
    append_le(index, entry.size, 8);
    append_le(index, entry.checksum, 4);
  }
  // Must stay last, since the hash covers just the bytes already in `index`.
  append_le(index, entry_index_hash(index.data(), index.size()), kEntryIndexHashBytes);
  return index;
}

std::string entry_index_for(const std::vector<EntryHeader>& entries, std::string_view payload) {
  std::string index = lay_out_entry_index(entries, payload);
  if (!check_entry_index(unsigned_bytes(index), index.size(), unsigned_bytes(payload), payload.size())) {
    throw PackError("the launcher would ignore the entry index of this payload; an entry's name or checksum is one it refuses");
  }
  return index;
}

std::optional<std::string> entry_index_of_payload(std::string_view payload) {
  HeaderCollector collector;
  try {
    // Both a failed walk and a refused index end in the handler; headers collected before a
    // failure are dropped. Exceptions of another kind, such as std::bad_alloc, pass to the caller.
    walk_payload(payload, collector);
    return entry_index_for(collector.entries, payload);
  } catch (const PackError&) {
    return std::nullopt;
  }
}

}  // namespace onefile
