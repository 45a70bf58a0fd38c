/*
 * Each generator seeds its own 64-bit Mersenne Twister, whose sequence the C++ standard fixes, and
 * narrows the numbers by cast or modulo instead of a library distribution, whose results may
 * differ between implementations.
 */
#include "tests/support/test_bytes.h"

#include <algorithm>
#include <random>

namespace onefile {

std::string random_bytes(size_t count, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::string text_bytes(size_t count, uint64_t seed) {
  std::mt19937_64 random(seed);
  static const char kWords[][10] = {"launcher ", "payload ", "entry ", "cache\n", "the ", "of ", "a ", "file "};
  std::string text;
  while (text.size() < count) text += kWords[random() % 8];
  // The last word may overshoot: for a count of 10, "launcher " and "payload " give 17 bytes, cut
  // to "launcher p".
  text.resize(count);
  return text;
}

std::string mixed_bytes(size_t count, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes;
  while (bytes.size() < count) {
    // Adding 1 rules out an empty stretch.
    size_t stretch = std::min<size_t>(count - bytes.size(), 1 + random() % 70000);
    switch (random() % 3) {
      case 0:
        bytes += random_bytes(stretch, random());
        break;
      case 1:
        bytes += text_bytes(stretch, random());
        break;
      default:
        bytes.append(stretch, static_cast<char>(random()));
    }
  }
  return bytes;
}

}  // namespace onefile
