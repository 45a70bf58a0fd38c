// The file record: what is written reads back, and any record that is not whole or
// belongs to another index is one to ignore.
#include "format/file_record.h"

#include <gtest/gtest.h>

#include <vector>

namespace onefile {
namespace {

constexpr uint64_t kPayloadHash = 0x0123456789ABCDEF;
constexpr uint64_t kCheckedFrom = 0x01DB000000000000;

// An empty list works too: with a count of 0 the writer never reads `files`.
std::vector<unsigned char> record_of(const std::vector<RecordedFile>& files) {
  std::vector<unsigned char> record(file_record_bytes(static_cast<uint32_t>(files.size())));
  write_file_record(record.data(), kPayloadHash, static_cast<uint32_t>(files.size()), kCheckedFrom, files.data());
  return record;
}

TEST(FileRecord, WhatIsWrittenReadsBack) {
  // The second file's ID and size need more than 32 bits, so a field cut to 32 bits on either side
  // would show.
  const std::vector<RecordedFile> files = {{1, 0, 2}, {0xFFFFFFFFFFFF, 1ull << 40, kUnknownWriteTime}, {7, 123, 456}};
  // A count of 0 gives the shortest record, header and hash alone: 28 + 8 = 36 bytes.
  for (size_t count : {size_t{0}, size_t{1}, files.size()}) {
    SCOPED_TRACE(count);
    std::vector<RecordedFile> some(files.begin(), files.begin() + count);
    std::vector<unsigned char> record = record_of(some);
    // Stops the test on failure, because the readers below rely on a valid record.
    ASSERT_TRUE(file_record_valid(record.data(), record.size(), kPayloadHash, static_cast<uint32_t>(count)));
    EXPECT_EQ(file_record_checked_from(record.data()), kCheckedFrom);
    for (uint32_t number = 0; number < count; ++number) {
      RecordedFile read = recorded_file(record.data(), number);
      EXPECT_EQ(read.id, some[number].id);
      EXPECT_EQ(read.size, some[number].size);
      EXPECT_EQ(read.last_write, some[number].last_write);
    }
  }
}

TEST(FileRecord, ARecordNotWholeOrOfAnotherIndexIsIgnored) {
  const std::vector<unsigned char> record = record_of({{1, 10, 100}, {2, 20, 200}});
  EXPECT_FALSE(file_record_valid(nullptr, 0, kPayloadHash, 2));
  EXPECT_FALSE(file_record_valid(record.data(), record.size(), kPayloadHash + 1, 2)) << "another payload's";
  // Refused by size alone: three entries need 108 bytes and this record has 84.
  EXPECT_FALSE(file_record_valid(record.data(), record.size(), kPayloadHash, 3)) << "an index of more entries";
  EXPECT_FALSE(file_record_valid(record.data(), record.size() - 1, kPayloadHash, 2)) << "cut short";
  // Flips one bit in each byte in turn, leaving the size right. Bytes 0 to 19 also meet
  // comparisons of their own, but the start time and the entries, bytes 20 to 75, are guarded only
  // by the hash stored in bytes 76 to 83.
  for (size_t byte = 0; byte < record.size(); ++byte) {
    std::vector<unsigned char> damaged = record;
    damaged[byte] ^= 0x10;
    EXPECT_FALSE(file_record_valid(damaged.data(), damaged.size(), kPayloadHash, 2)) << "byte " << byte << " changed";
  }
}

}  // namespace
}  // namespace onefile
