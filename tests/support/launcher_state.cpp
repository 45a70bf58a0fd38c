/*
 * Sets the global variables that the payload reader and the unpacking code work from, releasing
 * what an earlier call left in them.
 */
#include "tests/support/launcher_state.h"

#include <cstdlib>

#include "base/bounded_copy.h"
#include "base/process_state.h"
#include "unpacking/decoder_state.h"
#include "unpacking/directories.h"
#include "unpacking/payload_reader.h"

namespace onefile::test {

void start_reading(const std::string& bytes) { start_reading(bytes.data(), bytes.size()); }

void start_reading(const char* bytes, size_t size) {
  payload = reinterpret_cast<const unsigned char*>(bytes);
  payload_bytes = size;
  // Skips the magic without checking it; `payload_bytes` still counts it.
  payload_cursor = payload + kPayloadMagicBytes;
  if (decode_buffer == nullptr) decode_buffer = static_cast<unsigned char*>(malloc(kDecodeBufferBytes));
  // The buffer is kept between calls, but the decoder is replaced, so a half-read frame leaves
  // nothing behind.
  if (decoder != nullptr) ZSTD_freeDStream(decoder);
  decoder = ZSTD_createDStream();
  start_payload_reader();
}

void start_unpacking(const std::wstring& target) {
  bounded_copy(target_directory, kPathBufferUnits, target.c_str());
  child_executable[0] = L'\0';
  for (size_t i = 0; i < known_directory_count; ++i) free(known_directories[i]);
  known_directory_count = 0;
}

}  // namespace onefile::test
