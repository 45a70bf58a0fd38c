// The packer's side of the entry index (format/entry_index.h): the bytes of resource
// RT_RCDATA 28 for a payload's entries, bound to the payload's bytes. The launcher and
// list and verify read it with the format's own reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packer/payload_writing/payload_layout.h"

namespace onefile {

/// The index of `entries`, in their order, bound to `payload`, laid out and nothing more:
/// an entry the launcher's reader would refuse (a name it would not write, checksum 0) is
/// written as it stands, as tests and fuzz seeds need. Throws PackError only for what the
/// layout cannot hold: a name over 65535 units or more than 2^32 - 1 entries.
std::string lay_out_entry_index(const std::vector<EntryHeader>& entries, std::string_view payload);

/// The index that a packed executable carries beside `payload`, whose entries are
/// `entries`: laid out, then passed through the launcher's own reader, so that no index
/// the launcher would ignore is ever written. Throws PackError when the reader refuses it.
std::string entry_index_for(const std::vector<EntryHeader>& entries, std::string_view payload);

/// The index of a payload known only by its bytes, its entries read back by decoding it;
/// nullopt when the payload cannot be read to its end marker or the reader refuses the
/// index of its entries.
std::optional<std::string> entry_index_of_payload(std::string_view payload);

}  // namespace onefile
