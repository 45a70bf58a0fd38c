#include "unpacking/payload_reader.h"

#include <cstring>

#include "base/messages.h"
#include "base/process_state.h"
#include "base/report.h"
#include "unpacking/decoder_state.h"

namespace onefile {

// Between decoder calls decoder_output.size holds the count of decoded bytes in the
// decode buffer and decoder_output.pos how many of them were already delivered.
void start_payload_reader() {
  decoder_input = ZSTD_inBuffer{payload_cursor, payload_bytes - kPayloadMagicBytes, 0};
  decoder_output = ZSTD_outBuffer{decode_buffer, 0, 0};
  decode_buffer_filled = false;
}

void read_payload(void* destination, uint64_t count) {
  unsigned char* to = static_cast<unsigned char*>(destination);
  while (count > 0) {
    if (decoder_output.pos < decoder_output.size) {
      size_t buffered = decoder_output.size - decoder_output.pos;
      size_t take = count < buffered ? static_cast<size_t>(count) : buffered;
      memcpy(to, decode_buffer + decoder_output.pos, take);
      decoder_output.pos += take;
      to += take;
      count -= take;
    } else if (decoder_input.pos < decoder_input.size || decode_buffer_filled) {
      // A call that filled the whole buffer may leave output inside the decoder even
      // when every input byte is consumed, so it earns one more call.
      decoder_output.size = kDecodeBufferBytes;
      decoder_output.pos = 0;
      size_t result = ZSTD_decompressStream(decoder, &decoder_output, &decoder_input);
      decode_buffer_filled = decoder_output.pos == kDecodeBufferBytes;
      if (ZSTD_isError(result)) report_error(kDecodeError);
      decoder_output.size = decoder_output.pos;
      decoder_output.pos = 0;
    } else {
      report_error(kDecodeError);
    }
  }
}

}  // namespace onefile
