// The one zstd frame of a payload, compressed as a stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct ZSTD_CCtx_s;

namespace onefile {

struct CompressionSettings {
  int level = 0;
  int window_log = 0;
  /// Worker threads. zstd's output is the same for every worker count from 1 up, but
  /// differs without workers (0: on the calling thread), so the packer always uses them:
  /// the same input gives the same bytes on any machine.
  int threads = 1;
  /// Exactly what write() will be given in all, when known. Announced, it lets zstd pick
  /// its tables for that size, and a window no larger than the content needs.
  std::optional<uint64_t> content_bytes;
};

/// How far the compression has come. The workers take the input in jobs of many
/// megabytes, so what has been given to write() says little; this is what they have done.
struct FrameProgress {
  uint64_t consumed = 0;  // input compressed
  uint64_t produced = 0;  // output made of it, in the frame or still with the workers
};

/// Compresses bytes, given in pieces of any size, into one frame appended to `frame`.
/// The frame header carries neither the content size nor a checksum. Throws PackError on
/// a zstd failure, such as more or fewer bytes than announced. `on_step`, when given, is
/// told the progress after every step of the compression, also while finish() waits for
/// the workers.
class FrameCompressor {
 public:
  FrameCompressor(const CompressionSettings& settings, std::string& frame,
                  std::function<void(const FrameProgress&)> on_step = {});
  ~FrameCompressor();

  void write(std::string_view bytes);
  void finish();

 private:
  void run(std::string_view bytes, int directive);

  std::unique_ptr<ZSTD_CCtx_s, size_t (*)(ZSTD_CCtx_s*)> context_;
  std::string& frame_;
  std::function<void(const FrameProgress&)> on_step_;
};

}  // namespace onefile
