// The tests' payload kit: whole payloads built from the packer's own pieces (the entry
// headers and envelope of packer/payload_writing/payload_layout.h, the frame of FrameCompressor). Each
// stage is its own function, so tests can build malformed payloads by composing them:
// raw bytes for compress_frame (a list with bytes after its end marker, or none), two
// frames put together before wrap_payload, a window log above 27 in FrameOptions, a frame
// that names a dictionary, a payload without its trailer or cut short.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packer/payload_writing/payload_layout.h"

namespace onefile {

struct PayloadEntry {
  std::u16string name;  // relative path, "\" between components
  std::string content;
};

struct FrameOptions {
  int level = 3;
  int window_log = 27;  // the launcher refuses a window above 2^27
  int threads = 0;      // 0: compress on the calling thread
};

/// Appends one entry: name with its 0 unit, size, checksum, content.
void append_entry(std::string& list, const std::u16string& name, const std::string& content);

/// The whole entry list: every entry in order, then the end marker 00 00.
std::string build_entry_list(const std::vector<PayloadEntry>& entries);

/// One zstd frame holding `bytes`, without content size or checksum in its header and
/// with exactly the window log asked for, whatever the size of `bytes`.
std::string compress_frame(const std::string& bytes, const FrameOptions& options);

/// The same frame with a dictionary id in its header, which no launcher can decode.
std::string name_dictionary(const std::string& frame, uint32_t dictionary_id);

/// What the entries' headers say: name, size and checksum, in order.
std::vector<EntryHeader> entry_headers(const std::vector<PayloadEntry>& entries);

/// The payload of these entries, as the launcher reads it.
std::string build_payload(const std::vector<PayloadEntry>& entries, const FrameOptions& options = {});

}  // namespace onefile
