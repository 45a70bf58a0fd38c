// The payload of an application folder: every file read, checksummed and compressed in
// entry order into one frame, behind the magic and before the trailer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "packer/app_folder/app_folder.h"
#include "packer/payload_writing/payload_layout.h"

namespace onefile {

/// How far writing a payload has come, for progress display.
struct PayloadProgress {
  bool compressing = false;  // false while the checksums are computed, true after
  size_t files_done = 0, files_total = 0;
  // Of the files' bytes: checksummed in the first pass; in the second, compressed by the
  // workers, who take what is read in jobs of many megabytes and so lag behind it.
  uint64_t bytes_read = 0, bytes_total = 0;
  uint64_t bytes_written = 0;  // compressed output made so far
};

struct PayloadSettings {
  int level = 0;
  int window_log_limit = 0;  // the window never exceeds this, nor what the entry list needs
  int threads = 1;
};

/// The smallest window log whose window holds `list_bytes` (at least 10), capped at `limit`.
int window_log_for(uint64_t list_bytes, int limit);

/// The cap on the window when none is asked for: 24 at levels 8 to 10 (the default level
/// among them), 25 at the others. Every start of the packed program pays for its window
/// in memory and in first touches of fresh pages, so the cap is the smallest that keeps
/// the output within 1 % of the best window's size on every corpus measured.
int default_window_log_limit(int level);

/// A payload's bytes, and its entries as their headers in it say, in payload order.
struct WrittenPayload {
  std::string bytes;
  std::vector<EntryHeader> entries;
};

/// The payload of `files`, the first being the program to start. Each file is read twice:
/// once for its checksum, which precedes its content, and once to compress it; a file
/// that changes between the two is refused. Throws PackError naming the file.
WrittenPayload write_payload(const std::vector<AppFile>& files, const PayloadSettings& settings,
                             const std::function<void(const PayloadProgress&)>& progress);

}  // namespace onefile
