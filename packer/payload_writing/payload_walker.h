// Reading a payload back, entry by entry, as the launcher does: for list, verify and
// extract.
#pragma once

#include <string_view>

#include "packer/payload_writing/payload_layout.h"

namespace onefile {

/// Receives the entries of a payload in order: begin, the content in pieces, end.
class EntryVisitor {
 public:
  virtual ~EntryVisitor() = default;
  virtual void begin_entry(const EntryHeader& header) = 0;
  virtual void content(std::string_view bytes) = 0;
  virtual void end_entry() = 0;
};

/// The payload a file holds: the whole file when it starts with the magic (what
/// --payload-only writes), otherwise resource RT_RCDATA 27 of the executable. Throws
/// PackError when there is none.
std::string_view find_payload(std::string_view file_bytes);

/// Decodes `payload` with the decoder limits the launcher has and hands every entry to
/// `visitor`, up to the end marker; what follows the marker is never read. Throws
/// PackError when the magic is missing, the frame cannot be decoded, or the entry list
/// ends before its end marker.
void walk_payload(std::string_view payload, EntryVisitor& visitor);

}  // namespace onefile
