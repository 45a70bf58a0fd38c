#include "packer/cli/progress.h"

#include <cstdio>
#include <iterator>

namespace onefile {

std::string format_size(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string format_checksum(uint32_t checksum) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", checksum);
  return text;
}

void ProgressLine::show(const PayloadProgress& progress) {
  if (!enabled_) return;
  Clock::time_point now = Clock::now();
  if (progress.compressing != compressing_) {
    compressing_ = progress.compressing;
    phase_start_ = now;
  }
  bool finished = progress.files_done == progress.files_total;
  if (!finished && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  double seconds = std::chrono::duration<double>(now - phase_start_).count();
  uint64_t rate = seconds > 0 ? static_cast<uint64_t>(static_cast<double>(progress.bytes_read) / seconds) : 0;
  std::string line = std::string(progress.compressing ? "compressing " : "checksumming ") +
                     std::to_string(progress.files_done) + "/" + std::to_string(progress.files_total) + " files, " +
                     format_size(progress.bytes_read) + " of " + format_size(progress.bytes_total) + " read";
  if (progress.compressing) line += ", " + format_size(progress.bytes_written) + " written";
  line += ", " + format_size(rate) + "/s";
  size_t width = line.size();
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
