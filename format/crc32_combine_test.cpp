// The CRC-32 of a whole from its parts' contributions, against zlib's CRC-32 of the whole
// buffer: random splits with empty and one-byte parts among them, the parts taken in any
// order, and moves past any count of bytes, against zlib's own combine.
#include "format/crc32_combine.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace onefile {
namespace {

uint32_t zlib_crc(const std::vector<unsigned char>& bytes, size_t from, size_t to) {
  return static_cast<uint32_t>(crc32_z(0, bytes.data() + from, to - from));
}

// The CRC-32 of bytes[0, size) from the parts that `cuts` (sorted, repeats allowed) make,
// each part's contribution taken in the order `order` gives.
uint32_t combined(const std::vector<unsigned char>& bytes, const std::vector<size_t>& cuts,
                  const std::vector<size_t>& order) {
  std::vector<size_t> bounds = {0};
  bounds.insert(bounds.end(), cuts.begin(), cuts.end());
  bounds.push_back(bytes.size());
  uint32_t crc = 0;
  for (size_t part : order) {
    size_t from = bounds[part], to = bounds[part + 1];
    crc ^= crc32_contribution(zlib_crc(bytes, from, to), bytes.size() - to);
  }
  return crc;
}

TEST(Crc32Combine, PartsOfARandomSplitGiveTheWholeBuffersCrc) {
  std::mt19937_64 random(20261219);
  std::vector<unsigned char> bytes(1 << 16);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
  struct Split {
    const char* what;
    std::vector<size_t> cuts;
  } splits[] = {
      {"the whole as one part", {}},
      {"an empty part first", {0}},
      {"an empty part last", {bytes.size()}},
      {"an empty part between two", {1000, 1000}},
      {"one-byte parts at both ends", {1, bytes.size() - 1}},
      {"one-byte parts side by side", {500, 501, 502, 503}},
      {"empty parts at both ends and beside a one-byte part", {0, 0, 7, 8, 8, bytes.size()}},
  };
  for (const Split& split : splits) {
    SCOPED_TRACE(split.what);
    std::vector<size_t> order(split.cuts.size() + 1);
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    EXPECT_EQ(combined(bytes, split.cuts, order), zlib_crc(bytes, 0, bytes.size()));
  }
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    size_t size = random() % (bytes.size() + 1);
    std::vector<unsigned char> whole(bytes.begin(), bytes.begin() + size);
    // Cuts drawn from a few points near each other as well as anywhere, so that empty and
    // one-byte parts come often.
    std::vector<size_t> cuts(random() % 12);
    size_t near = size == 0 ? 0 : random() % size;
    for (size_t& cut : cuts) cut = random() % 2 == 0 ? random() % (size + 1) : std::min(size, near + random() % 3);
    std::sort(cuts.begin(), cuts.end());
    std::vector<size_t> order(cuts.size() + 1);
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    EXPECT_EQ(combined(whole, cuts, order), zlib_crc(whole, 0, whole.size()));
  }
}

// A part moves past more bytes than a test can hold; zlib's combine, written apart from
// ours, says where its CRC-32 lands (its second CRC-32 of 0 leaves the move alone). Its
// count is a long, 32 bits on Windows, so moves past more bytes are checked by parts: a
// move past a + b bytes is a move past a, then past b.
TEST(Crc32Combine, MovesPastAnyCountOfBytesAgreeWithZlibsCombine) {
  std::mt19937_64 random(7);
  const uint64_t counts[] = {0, 1, 2, 3, 4, 255, 256, 65537, 0x7FFFFFFF};
  for (uint64_t count : counts) {
    SCOPED_TRACE(count);
    for (int trial = 0; trial < 8; ++trial) {
      uint32_t crc = static_cast<uint32_t>(random());
      EXPECT_EQ(crc32_contribution(crc, count), static_cast<uint32_t>(crc32_combine(crc, 0, static_cast<z_off_t>(count))));
    }
  }
  for (int trial = 0; trial < 64; ++trial) {
    uint32_t crc = static_cast<uint32_t>(random());
    uint64_t a = random() >> (random() % 64), b = random() % 0x7FFFFFFF;
    if (a > ~uint64_t{0} - b) a -= b;
    SCOPED_TRACE(std::to_string(a) + " + " + std::to_string(b));
    EXPECT_EQ(crc32_contribution(crc, a + b), crc32_contribution(crc32_contribution(crc, a), b));
  }
}

}  // namespace
}  // namespace onefile
