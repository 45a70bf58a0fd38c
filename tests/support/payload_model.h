// What a payload holds when it is read the way the launcher reads it: decoded in steps of
// the 131072-byte decode buffer, entries taken in order up to the end marker, and the
// first point where the launcher must stop, for a run into an empty target directory.
// The fault suites compare each run with it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace onefile::test {

struct ModelEntry {
  std::u16string name;
  std::string content;  // the first kModelContentBytes bytes at most
  unsigned long long size = 0;
  unsigned checksum = 0;
};

/// Content beyond this many bytes of one entry is read through but not kept.
constexpr size_t kModelContentBytes = 8 * 1024 * 1024;

struct PayloadModel {
  enum class End {
    kNoMagic,      // the header message
    kEndMarker,    // every entry was read: the child is started
    kDataEnds,     // the decode message, at the first read past the decodable data
    kNameTooLong,  // a name of 1024 units or more: the abnormal stop
    kUnsafeName,   // a name that would leave the target directory: the open message
    kDamaged,      // content that misses its entry's checksum: written, then the decode message
  };
  End end = End::kNoMagic;
  /// Entries read whole before `end`; with kUnsafeName the last one is the unsafe name,
  /// without content, and with kDamaged the last one is the damaged entry. An entry that
  /// carries the checksum 0 is never written into an empty directory, so its content
  /// counts as damaged only where another entry put a file at its name first: the model
  /// does not look for that.
  std::vector<ModelEntry> entries;
};

PayloadModel read_payload_model(const std::string& payload);

}  // namespace onefile::test
