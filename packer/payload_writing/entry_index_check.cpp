/*
 * Looks up the index resource in an executable and judges it in two steps, form first and then its
 * tie to the payload. The outcome travels as an EntryIndexFinding, which index_summary turns into
 * one line and index_problem into a complaint or nothing. Only index_problem goes on to compare
 * entries, and only for a bound index. The finding holds a view, so the bytes behind it must
 * outlive it.
 */
#include "packer/payload_writing/entry_index_check.h"

#include "format/byte_order.h"
#include "format/entry_index.h"
#include "packer/payload_writing/payload_resource.h"
#include "packer/common/shown_values.h"
#include "packer/common/utf.h"

namespace onefile {
namespace {

const unsigned char* unsigned_bytes(std::string_view bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }

EntryHeader header_of(const IndexEntry& entry) {
  EntryHeader header{std::u16string(entry.name_units, u'\0'), entry.size, entry.checksum};
  for (size_t i = 0; i < entry.name_units; ++i) {
    header.name[i] = static_cast<char16_t>(read_le16(entry.name + 2 * i));
  }
  return header;
}

std::string describe(const EntryHeader& entry) {
  return "'" + utf16_to_utf8(entry.name) + "', " + std::to_string(entry.size) + " bytes, checksum " + format_checksum(entry.checksum);
}

}  // namespace

EntryIndexFinding find_entry_index(std::string_view image, std::string_view payload) {
  std::optional<std::string_view> index = find_resource(image, kEntryIndexResourceKey);
  if (!index) return {};
  const unsigned char* bytes = unsigned_bytes(*index);
  // The form must be checked before the binding: entry_index_bound is not given the index's size
  // and so cannot tell a short one from a whole one.
  if (!entry_index_well_formed(bytes, index->size())) return {IndexStanding::malformed, *index};
  if (!entry_index_bound(bytes, unsigned_bytes(payload), payload.size())) return {IndexStanding::unbound, *index};
  return {IndexStanding::bound, *index};
}

std::string index_summary(const EntryIndexFinding& finding) {
  switch (finding.standing) {
    case IndexStanding::none:
      return "index: none";
    case IndexStanding::malformed:
      return "index: malformed, so the launcher ignores it";
    case IndexStanding::unbound:
      return "index: not bound to this payload, so the launcher ignores it";
    case IndexStanding::bound:
      break;
  }
  uint32_t count = entry_index_count(unsigned_bytes(finding.bytes));
  return "index: " + std::to_string(count) + (count == 1 ? " entry in " : " entries in ") +
         std::to_string(finding.bytes.size()) + " bytes, bound to the payload";
}

std::optional<std::string> index_problem(const EntryIndexFinding& finding, std::string_view payload,
                                         const std::vector<EntryHeader>& entries) {
  const unsigned char* index = unsigned_bytes(finding.bytes);
  switch (finding.standing) {
    case IndexStanding::none:
      return std::nullopt;
    case IndexStanding::malformed:
      return std::string("the entry index (resource RT_RCDATA 28) is malformed: its magic, its own hash or the "
                         "layout of its entries is wrong");
    case IndexStanding::unbound:
      // An unbound index is still well formed, so its size field can be read. Equal sizes leave
      // the hash as the difference.
      if (entry_index_payload_bytes(index) != payload.size()) {
        return "the entry index describes a payload of " + std::to_string(entry_index_payload_bytes(index)) +
               " bytes, but the payload is " + std::to_string(payload.size()) + " bytes";
      }
      return std::string("the entry index holds the hash of another payload of the same size: the payload was "
                         "changed after packing");
    case IndexStanding::bound:
      break;
  }
  uint32_t count = entry_index_count(index);
  IndexCursor cursor = first_index_entry(index);
  IndexEntry listed;
  // Both lists are walked in step until the shorter ends, so a surplus on either side is left to
  // the count below. A differing entry is reported before a differing count: an index of a, c
  // against a payload of a, b, c is reported at entry 2.
  for (size_t i = 0; i < entries.size() && next_index_entry(cursor, listed); ++i) {
    EntryHeader header = header_of(listed);
    if (header.name != entries[i].name || header.size != entries[i].size || header.checksum != entries[i].checksum) {
      return "entry " + std::to_string(i + 1) + " of the entry index is " + describe(header) + "; the payload's is " +
             describe(entries[i]);
    }
  }
  if (count != entries.size()) {
    return "the entry index lists " + std::to_string(count) + " entries, the payload holds " + std::to_string(entries.size());
  }
  return std::nullopt;
}

}  // namespace onefile
