// The entry list, decoded on demand from the payload's zstd frame.
#pragma once

#include <cstdint>

namespace onefile {

/// Points the decoder at the payload behind its magic, with nothing decoded yet.
void start_payload_reader();

/// Copies the next `count` bytes of the entry list to `destination`. Never returns
/// short: data that cannot be decoded or ends early ends the run with the decode message.
void read_payload(void* destination, uint64_t count);

}  // namespace onefile
