// The stream reader's state, alive from decoder set-up to the end marker. It is the part
// of the run's process-wide state (base/process_state.h) that needs zstd's types, so
// only the reader, the run order that sets it up, and their tests include zstd.
#pragma once

#include <zstd.h>

#include <cstddef>

namespace onefile {

constexpr size_t kDecodeBufferBytes = 131072;

extern unsigned char* decode_buffer;
extern ZSTD_DStream* decoder;
extern ZSTD_inBuffer decoder_input;
extern ZSTD_outBuffer decoder_output;
extern bool decode_buffer_filled;

}  // namespace onefile
