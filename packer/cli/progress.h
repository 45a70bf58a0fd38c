// What a pack shows while it runs: one progress line on a terminal, rewritten in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "packer/payload_writing/payload_writer.h"

namespace onefile {

/// What the progress line shows `elapsed` into a pass: files done, the bytes read as a
/// percentage of the folder's size, in the compressing pass the output so far, the rate,
/// and the time left once a second and a hundredth of the bytes are behind it, e.g.
/// "compressing 3/5 files, 42% of 120.0 MiB read, 20.1 MiB written, 30.0 MiB/s, 3 s left".
std::string progress_text(const PayloadProgress& progress, std::chrono::duration<double> elapsed);

/// The progress line of a pack. Shows nothing unless enabled (a terminal, and no --quiet);
/// draws the first state at once, then at most ten times a second, and always the state
/// that finishes a pass.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  /// `now` tells the time; a test gives its own.
  ProgressLine(std::ostream& stream, bool enabled, std::function<Clock::time_point()> now = Clock::now)
      : stream_(stream), enabled_(enabled), now_(std::move(now)), phase_start_(now_()) {}
  ~ProgressLine() { clear(); }

  void show(const PayloadProgress& progress);
  /// Removes the line, so that what follows starts on a clean line.
  void clear();

 private:
  std::ostream& stream_;
  bool enabled_;
  std::function<Clock::time_point()> now_;
  bool compressing_ = false;
  // The last drawing's width without its padding: a shorter drawing is padded with spaces
  // over the longer one before it, so every cell past this width is blank, and clearing
  // wipes this many.
  size_t shown_width_ = 0;
  Clock::time_point phase_start_, last_draw_{};
};

}  // namespace onefile
