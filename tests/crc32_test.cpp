// libdeflate's CRC-32, which the launcher and the packer use, against zlib's, the standard
// that the payload's checksums follow. On the cross build this runs under Wine with the
// library setup.sh built, on Linux with Debian's. Its fast paths fold 16-byte blocks and
// take the bytes before and after them apart, so the cases vary the length, the starting
// address and the points where a running CRC is carried from one call to the next.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kLongestShortBytes = 4096;
constexpr size_t kMaxOffsetBytes = 64;

uint32_t zlib_crc(const unsigned char* bytes, size_t count) {
  return static_cast<uint32_t>(crc32_z(0, bytes, count));
}

std::vector<unsigned char> random_bytes(size_t count, std::mt19937_64& random) {
  std::vector<unsigned char> bytes(count);
  for (size_t done = 0; done < count; done += sizeof(uint64_t)) {
    uint64_t word = random();
    std::memcpy(bytes.data() + done, &word, std::min(sizeof word, count - done));
  }
  return bytes;
}

TEST(Crc32, GivesTheCheckValue) {
  const char check[] = "123456789";
  EXPECT_EQ(libdeflate_crc32(0, check, 9), 0xCBF43926u);
  EXPECT_EQ(libdeflate_crc32(0, check, 0), 0u) << "no bytes";
}

// Every length up to a few thousand bytes, and a few large ones, each from starting
// addresses of every remainder modulo 16 and a few more.
TEST(Crc32, MatchesZlibOnEveryLengthAndAlignment) {
  std::mt19937_64 random(24);
  const size_t large[] = {65536, (1u << 20) + 13, (32u << 20) - 1};
  const std::vector<unsigned char> bytes = random_bytes((32u << 20) + kMaxOffsetBytes, random);
  const size_t offsets[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 31, 33, 63};
  for (size_t offset : offsets) {
    const unsigned char* start = bytes.data() + offset;
    size_t mismatches = 0;
    for (size_t length = 0; length <= kLongestShortBytes; ++length) {
      if (libdeflate_crc32(0, start, length) != zlib_crc(start, length) && ++mismatches <= 3) {
        ADD_FAILURE() << "offset " << offset << ", length " << length;
      }
    }
    for (size_t length : large) {
      EXPECT_EQ(libdeflate_crc32(0, start, length), zlib_crc(start, length)) << "offset " << offset << ", length " << length;
    }
    EXPECT_EQ(mismatches, 0u) << "offset " << offset;
  }
}

// A running CRC carried across calls, as the launcher does block by block, split at
// random points into pieces of random lengths, and started from a CRC other than 0.
TEST(Crc32, MatchesZlibWhenUpdatedPieceByPiece) {
  std::mt19937_64 random(2412);
  for (int round = 0; round < 200; ++round) {
    const size_t length = round < 150 ? random() % 20000 : random() % (4u << 20);
    const std::vector<unsigned char> bytes = random_bytes(length + kMaxOffsetBytes, random);
    const unsigned char* start = bytes.data() + random() % kMaxOffsetBytes;
    const uint32_t seed = round % 2 == 0 ? 0 : static_cast<uint32_t>(random());
    uint32_t running = seed;
    std::string splits;
    for (size_t done = 0; done < length;) {
      size_t piece = random() % 3 == 0 ? random() % 64 : random() % (length - done + 1);
      if (piece > length - done) piece = length - done;
      running = libdeflate_crc32(running, start + done, piece);
      splits += std::to_string(piece) + " ";
      done += piece;
    }
    EXPECT_EQ(running, static_cast<uint32_t>(crc32_z(seed, start, length)))
        << "round " << round << ", length " << length << ", from " << seed << ", pieces " << splits;
  }
}

}  // namespace
