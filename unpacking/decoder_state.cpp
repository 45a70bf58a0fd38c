/*
 * Storage for the reader's stream state, zero at start, pointers null.
 */
#include "unpacking/decoder_state.h"

namespace onefile {

unsigned char* decode_buffer;
ZSTD_DStream* decoder;
ZSTD_inBuffer decoder_input;
ZSTD_outBuffer decoder_output;
bool decode_buffer_filled;

}  // namespace onefile
