// The entry list itself: the input is the decoded list (names, sizes, checksums, the end
// marker, what follows it), put into a frame and a payload here, so that the fuzzer
// reaches deep cases without having to learn zstd.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/reading_commands.h"
#include "tests/support/payload_kit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  onefile::FrameOptions fast;
  fast.level = 1;
  fast.window_log = 20;  // small, so each run stays cheap; the decoder takes any up to 2^27
  std::string list(reinterpret_cast<const char*>(data), size);
  onefile::fuzz::run_reading_commands(onefile::wrap_payload(onefile::compress_frame(list, fast)));
  return 0;
}
