// The one zstd frame of a payload, compressed as a stream.
#pragma once

#include <cstdint>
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

/// Compresses bytes, given in pieces of any size, into one frame appended to `frame`.
/// The frame header carries neither the content size nor a checksum. Throws PackError on
/// a zstd failure, such as more or fewer bytes than announced.
class FrameCompressor {
 public:
  FrameCompressor(const CompressionSettings& settings, std::string& frame);
  ~FrameCompressor();

  void write(std::string_view bytes);
  void finish();

 private:
  void run(std::string_view bytes, int directive);

  std::unique_ptr<ZSTD_CCtx_s, size_t (*)(ZSTD_CCtx_s*)> context_;
  std::string& frame_;
};

}  // namespace onefile
