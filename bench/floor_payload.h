// The least work any reader of the payload format must do: decode the frame into one
// 131072-byte buffer and walk the entry list where it lies, handing names and content
// to a visitor without copying them. The warm and cold floors are built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace onefile::bench {

class EntryVisitor {
 public:
  virtual ~EntryVisitor() = default;
  /// An entry's header is complete: its name (without the 0 unit), size and checksum.
  virtual void entry(const wchar_t* name, uint64_t size, uint32_t checksum) = 0;
  /// The next piece of the current entry's content, straight from the decode buffer.
  virtual void content(const unsigned char* bytes, size_t count) = 0;
  /// The current entry's content is complete.
  virtual void entry_end() = 0;
};

/// Reads resource 27 of the program at `launcher` (mapped as data, the way the launcher's
/// own image is mapped) and walks its entries to the end marker. False, with a reason on
/// standard error, when the payload is missing or does not decode.
bool walk_payload(const std::wstring& launcher, EntryVisitor& visitor);

}  // namespace onefile::bench
