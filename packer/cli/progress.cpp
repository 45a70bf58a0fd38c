/*
 * Turns a pack's file and byte counts into one line of text and keeps that line current on a
 * stream. A call to show restarts the clock when the pass changes, drops states that come too soon
 * after the last drawing, and has progress_text word the rest. The width of the last drawing links
 * show and clear: at zero no line stands, so the next show draws at once and clear writes nothing.
 */
#include "packer/cli/progress.h"

#include "packer/common/shown_values.h"

#include <cmath>

namespace onefile {
namespace {

// An estimate from less than this much of a pass swings too widely to be of use.
constexpr std::chrono::seconds kEstimateAfter{1};
constexpr uint64_t kEstimateAfterPercent = 1;

constexpr std::chrono::milliseconds kRedrawEvery{100};

// Whole seconds, rounded up so that the estimate never shows 0 before the end.
std::string format_time_left(double seconds) {
  // 90 gives "1 min 30 s"; 3725 gives "1 h 2 min", its last 5 seconds dropped.
  auto whole = static_cast<uint64_t>(std::ceil(seconds));
  if (whole < 60) return std::to_string(whole) + " s";
  if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

}  // namespace

std::string progress_text(const PayloadProgress& progress, std::chrono::duration<double> elapsed) {
  uint64_t done = progress.bytes_read, total = progress.bytes_total;
  // A total of zero bytes counts as fully read, which avoids a division by zero. The product is
  // floating-point so that a huge count cannot overflow, and the cast cuts 99.9 to 99.
  uint64_t percent = total == 0 ? 100 : static_cast<uint64_t>(static_cast<long double>(done) * 100 / total);
  double seconds = elapsed.count();
  double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string line = std::string(progress.compressing ? "compressing " : "checksumming ") +
                     std::to_string(progress.files_done) + "/" + std::to_string(progress.files_total) + " files, " +
                     std::to_string(percent) + "% of " + format_size(total) + " read";
  if (progress.compressing) line += ", " + format_size(progress.bytes_written) + " written";
  line += ", " + format_size(static_cast<uint64_t>(rate)) + "/s";
  if (elapsed >= kEstimateAfter && percent >= kEstimateAfterPercent && done < total && rate > 0) {
    line += ", " + format_time_left(static_cast<double>(total - done) / rate) + " left";
  }
  return line;
}

void ProgressLine::show(const PayloadProgress& progress) {
  if (!enabled_) return;
  Clock::time_point now = now_();
  // The rate and the time left must rest on the current pass alone, so its clock starts afresh
  // here.
  if (progress.compressing != compressing_) {
    compressing_ = progress.compressing;
    phase_start_ = now;
  }
  bool finished = progress.files_done == progress.files_total && progress.bytes_read == progress.bytes_total;
  bool drawn = shown_width_ != 0;
  if (drawn && !finished && now - last_draw_ < kRedrawEvery) return;
  last_draw_ = now;
  std::string line = progress_text(progress, now - phase_start_);
  size_t width = line.size();
  // A 66-character line after one of 70 gets 4 spaces, or the old tail would stay visible.
  if (width < shown_width_) line.append(shown_width_ - width, ' ');
  shown_width_ = width;
  stream_ << '\r' << line << std::flush;
}

void ProgressLine::clear() {
  if (!enabled_ || shown_width_ == 0) return;
  stream_ << '\r' << std::string(shown_width_, ' ') << '\r' << std::flush;
  shown_width_ = 0;
}

}  // namespace onefile
