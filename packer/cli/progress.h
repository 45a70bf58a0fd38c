// What a pack shows while it runs: one progress line on a terminal, rewritten in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "packer/payload/payload_writer.h"

namespace onefile {

/// A size for people: bytes below 1 KiB, otherwise KiB, MiB or GiB with one decimal.
std::string format_size(uint64_t bytes);

/// A stored checksum as list and verify show it: eight lower-case hexadecimal digits.
std::string format_checksum(uint32_t checksum);

/// The progress line of a pack: files and bytes read and compressed, with a rate. Shows
/// nothing unless enabled (a terminal, and no --quiet); redraws at most ten times a second.
class ProgressLine {
 public:
  ProgressLine(std::ostream& stream, bool enabled) : stream_(stream), enabled_(enabled) {}
  ~ProgressLine() { clear(); }

  void show(const PayloadProgress& progress);
  /// Removes the line, so that what follows starts on a clean line.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream& stream_;
  bool enabled_;
  bool compressing_ = false;
  // The last drawing's width without its padding: a shorter drawing is padded with spaces
  // over the longer one before it, so every cell past this width is blank, and clearing
  // wipes this many.
  size_t shown_width_ = 0;
  Clock::time_point phase_start_ = Clock::now(), last_draw_{};
};

}  // namespace onefile
