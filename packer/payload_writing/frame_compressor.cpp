/*
 * Streams input through a zstd context straight into the caller's string. The constructor sets the
 * parameters before data arrives, then write() may be called repeatedly and finish() once at the
 * end; both go through run(). The string is held by reference and must outlive the compressor.
 */
#include "packer/payload_writing/frame_compressor.h"

// For ZSTD_getFrameProgression, which the shared library exports too.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "packer/common/pack_error.h"

namespace onefile {
namespace {

constexpr size_t kOutputStepBytes = 1 << 20;

void check_zstd(size_t result, const char* what) {
  if (ZSTD_isError(result)) throw PackError(std::string("zstd compression (") + what + "): " + ZSTD_getErrorName(result));
}

}  // namespace

FrameCompressor::FrameCompressor(const CompressionSettings& settings, std::string& frame,
                                 std::function<void(const FrameProgress&)> on_step)
    : context_(ZSTD_createCCtx(), ZSTD_freeCCtx), frame_(frame), on_step_(std::move(on_step)) {
  if (!context_) throw PackError("zstd compression: cannot create a compression context");
  ZSTD_CCtx* context = context_.get();
  check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, settings.level), "level");
  check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, settings.window_log), "window log");
  check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0), "content size flag");
  check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0), "checksum flag");
  check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, settings.threads), "worker threads");
  // The header leaves the size out even when it is announced.
  if (settings.content_bytes) check_zstd(ZSTD_CCtx_setPledgedSrcSize(context, *settings.content_bytes), "content size");
}

FrameCompressor::~FrameCompressor() = default;

void FrameCompressor::write(std::string_view bytes) { run(bytes, ZSTD_e_continue); }

void FrameCompressor::finish() { run({}, ZSTD_e_end); }

void FrameCompressor::run(std::string_view bytes, int directive) {
  ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
  size_t left;
  // When ending, zstd returns a count of bytes still to be flushed, so the loop runs until that is
  // 0. Otherwise the return value is only a hint, and the loop stops once the input is taken in;
  // output may remain in the context until finish().
  do {
    size_t start = frame_.size();
    // zstd writes directly behind what the frame already holds, and the unused room is cut off
    // again: 100 bytes grow to 1048676 and, after a step that made 40, shrink to 140.
    frame_.resize(start + kOutputStepBytes);
    ZSTD_outBuffer output{frame_.data() + start, kOutputStepBytes, 0};
    left = ZSTD_compressStream2(context_.get(), &output, &input, static_cast<ZSTD_EndDirective>(directive));
    // Cut before the result is checked, so that no filler stays in the frame when the check
    // throws.
    frame_.resize(start + output.pos);
    check_zstd(left, "stream");
    if (on_step_) {
      ZSTD_frameProgression progression = ZSTD_getFrameProgression(context_.get());
      on_step_({progression.consumed, progression.produced});
    }
  } while (directive == ZSTD_e_end ? left != 0 : input.pos < input.size);
}

}  // namespace onefile
