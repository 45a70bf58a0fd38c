// Little-endian numbers, read from and written to both kinds of byte buffers: bytes with
// the high bit set must not turn negative through a signed char.
#include "format/byte_order.h"

#include <gtest/gtest.h>

#include <cstring>

namespace onefile {
namespace {

// Each value stands beside its eight bytes, lowest first, so a narrower number is a prefix of the
// row: the first two bytes of the first row, EF CD, make 0xCDEF. In the third row 0x80 sits next
// to zeros, where a sign-extended byte would show as ones in the bits above it; the row of all
// ones could not reveal that.
const struct {
  uint64_t value;
  unsigned char bytes[8];
} kNumbers[] = {
    {0x0123456789ABCDEF, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
    {0xFFFFFFFFFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {0x8000000000000080, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}},
    {0, {0, 0, 0, 0, 0, 0, 0, 0}},
};

TEST(ByteOrder, ReadsTheLowBytesFirstFromSignedAndUnsignedBytes) {
  for (const auto& number : kNumbers) {
    SCOPED_TRACE(number.value);
    char signed_bytes[8];
    // Copies the bit patterns unchanged, so 0x80 is negative where char is signed.
    memcpy(signed_bytes, number.bytes, 8);
    EXPECT_EQ(read_le64(number.bytes), number.value);
    EXPECT_EQ(read_le64(signed_bytes), number.value);
    EXPECT_EQ(read_le32(number.bytes), static_cast<uint32_t>(number.value));
    EXPECT_EQ(read_le32(signed_bytes), static_cast<uint32_t>(number.value));
    EXPECT_EQ(read_le16(number.bytes), static_cast<uint16_t>(number.value));
    EXPECT_EQ(read_le16(signed_bytes), static_cast<uint16_t>(number.value));
  }
}

TEST(ByteOrder, WritesTheLowBytesFirstAndNothingPastTheField) {
  for (const auto& number : kNumbers) {
    SCOPED_TRACE(number.value);
    // Each width starts with freshly filled buffers, so nothing from a narrower write can pass for
    // a wider one's.
    for (size_t width : {2, 4, 8}) {
      SCOPED_TRACE(width);
      unsigned char written[9];
      char signed_written[9];
      // No row contains 0x5A, so a byte the write missed differs from the expected one. The ninth
      // byte leaves one to check after the widest field.
      memset(written, 0x5A, sizeof written);
      memset(signed_written, 0x5A, sizeof signed_written);
      if (width == 2) {
        write_le16(written, static_cast<uint16_t>(number.value));
        write_le16(signed_written, static_cast<uint16_t>(number.value));
      } else if (width == 4) {
        write_le32(written, static_cast<uint32_t>(number.value));
        write_le32(signed_written, static_cast<uint32_t>(number.value));
      } else {
        write_le64(written, number.value);
        write_le64(signed_written, number.value);
      }
      EXPECT_EQ(memcmp(written, number.bytes, width), 0);
      EXPECT_EQ(memcmp(signed_written, number.bytes, width), 0);
      // The byte at index `width` is the first past the field, such as written[2] after
      // write_le16, and must keep its fill.
      EXPECT_EQ(written[width], 0x5A);
      EXPECT_EQ(signed_written[width], 0x5A);
    }
  }
}

}  // namespace
}  // namespace onefile
