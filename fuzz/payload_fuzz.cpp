// A payload file (the magic, the zstd frame, the trailer), read by list and verify as a
// user runs them; the entry list is reached through the real decoder.
#include <cstddef>
#include <cstdint>

#include "fuzz/reading_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  onefile::fuzz::run_reading_commands(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
