// Content for test files and payloads, the same for the same seed on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace onefile {

/// `count` bytes that do not compress.
std::string random_bytes(size_t count, uint64_t seed);

/// `count` bytes of words and line ends, which compress well.
std::string text_bytes(size_t count, uint64_t seed);

/// Random, text and run-length stretches of up to 70000 bytes each, so a frame of them
/// holds blocks of every kind.
std::string mixed_bytes(size_t count, uint64_t seed);

}  // namespace onefile
