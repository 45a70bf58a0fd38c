// The entry index reader, as the launcher meets an index beside its payload: the check
// against the payload, then every entry read. The input is a flags byte, the payload's
// length (one byte), the payload, then the index. Flag 1 seals the index (its own hash is
// appended here) and flag 2 binds it (the payload's size and hash are written into its
// header), so that the fuzzer reaches the entries past both hashes. An index the reader
// accepts must keep every promise the launcher relies on and, laid out again from what it
// lists, give back the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "format/entry_index.h"
#include "fuzz/reading_commands.h"
#include "packer/payload_writing/entry_index_writer.h"
#include "format/entry_name.h"
#include "format/payload_format.h"

namespace {

constexpr uint8_t kSeal = 1;
constexpr uint8_t kBind = 2;
constexpr size_t kPayloadBytesOffset = onefile::kEntryIndexMagicBytes;

void put_le(unsigned char* at, uint64_t value) {
  for (size_t i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Reads every entry of an index the reader accepted, and checks what the launcher relies on.
void read_every_entry(const unsigned char* index, size_t index_bytes, std::string_view payload) {
  const unsigned char* end = index + index_bytes - onefile::kEntryIndexHashBytes;
  std::vector<onefile::EntryHeader> entries;
  onefile::IndexCursor cursor = onefile::first_index_entry(index);
  for (onefile::IndexEntry entry; onefile::next_index_entry(cursor, entry);) {
    if (entry.name_units == 0 || entry.name_units >= onefile::kNameBufferUnits) onefile::fuzz::fail("a name of no or too many units");
    if (entry.name < index || entry.name + 2 * entry.name_units + 12 > end) onefile::fuzz::fail("an entry outside the index");
    std::u16string name(entry.name_units, u'\0');
    for (size_t i = 0; i < entry.name_units; ++i) name[i] = static_cast<char16_t>(entry.name[2 * i] | entry.name[2 * i + 1] << 8);
    if (!onefile::is_safe_entry_name(name.data(), name.size())) onefile::fuzz::fail("a name that leaves the target directory");
    if (entry.checksum == 0) onefile::fuzz::fail("a checksum of 0");
    entries.push_back({name, entry.size, entry.checksum});
  }
  if (entries.size() != onefile::entry_index_count(index)) onefile::fuzz::fail("fewer entries read than counted");
  if (cursor.at != end) onefile::fuzz::fail("the entries do not end at the index's hash");
  if (onefile::lay_out_entry_index(entries, payload) != std::string_view(reinterpret_cast<const char*>(index), index_bytes)) {
    onefile::fuzz::fail("the index laid out again from its entries differs");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t flags = data[0];
  size_t payload_bytes = std::min<size_t>(data[1], size - 2);
  // Each in a block of its own size, so that the sanitizers see a read past its end.
  std::unique_ptr<unsigned char[]> payload(new unsigned char[payload_bytes]);
  memcpy(payload.get(), data + 2, payload_bytes);
  std::string_view payload_view(reinterpret_cast<const char*>(payload.get()), payload_bytes);
  const uint8_t* given = data + 2 + payload_bytes;
  size_t given_bytes = size - 2 - payload_bytes;

  size_t index_bytes = given_bytes + ((flags & kSeal) ? onefile::kEntryIndexHashBytes : 0);
  std::unique_ptr<unsigned char[]> index(new unsigned char[index_bytes]);
  memcpy(index.get(), given, given_bytes);
  if ((flags & kBind) && given_bytes >= onefile::kEntryIndexHeaderBytes) {
    put_le(index.get() + kPayloadBytesOffset, payload_bytes);
    put_le(index.get() + kPayloadBytesOffset + 8, onefile::entry_index_hash(payload.get(), payload_bytes));
  }
  if (flags & kSeal) put_le(index.get() + given_bytes, onefile::entry_index_hash(index.get(), given_bytes));

  bool accepted = onefile::check_entry_index(index.get(), index_bytes, payload.get(), payload_bytes);
  bool well_formed = onefile::entry_index_well_formed(index.get(), index_bytes);
  if (accepted != (well_formed && onefile::entry_index_bound(index.get(), payload.get(), payload_bytes))) {
    onefile::fuzz::fail("the check is not its two halves");
  }
  if (accepted) read_every_entry(index.get(), index_bytes, payload_view);
  return 0;
}
