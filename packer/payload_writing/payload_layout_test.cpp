// The payload layout: the entry list byte for byte, and frames as the launcher needs them.
#include "tests/support/payload_kit.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>

#include "format/payload_format.h"

namespace onefile {
namespace {

// Decodes with a decoder that, unlike the launcher's, accepts windows up to 2^31.
std::string decompress(const std::string& frame) {
  std::string out(ZSTD_DStreamOutSize(), '\0');
  std::string result;
  ZSTD_DStream* stream = ZSTD_createDStream();
  // zstd's default limit is 27, so the frame with window log 28 would be refused without this.
  ZSTD_DCtx_setParameter(stream, ZSTD_d_windowLogMax, 31);
  ZSTD_inBuffer input{frame.data(), frame.size(), 0};
  while (input.pos < input.size) {
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    size_t status = ZSTD_decompressStream(stream, &output, &input);
    EXPECT_FALSE(ZSTD_isError(status)) << ZSTD_getErrorName(status);
    // EXPECT does not leave the function, and after an error the input may stop advancing, so the
    // loop must be left here.
    if (ZSTD_isError(status)) break;
    result.append(out.data(), output.pos);
  }
  ZSTD_freeDStream(stream);
  return result;
}

TEST(PayloadLayout, TheOneFileExampleIsTwentyNineBytes) {
  // The name takes 12 bytes with its zero unit, the size 8, the checksum 4, the content 3 and the
  // end marker 2, 29 together. The length is passed because the literal holds zero bytes, at the
  // first of which it would otherwise be cut.
  const std::string expected(
      "a\0.\0t\0x\0t\0\0\0"
      "\x03\0\0\0\0\0\0\0"
      "\xC2\x41\x24\x35"
      "abc"
      "\0\0",
      29);
  EXPECT_EQ(build_entry_list({{u"a.txt", "abc"}}), expected);
}

TEST(PayloadLayout, EmptyContentCarriesTheChecksumOne) {
  // The CRC-32 of no bytes is 0, which is stored as 1.
  EXPECT_EQ(entry_checksum(""), 1u);
  EXPECT_EQ(entry_checksum(std::string("\x9d\x0a\xd9\x6d", 4)), 1u) << "content whose CRC-32 is 0";
  EXPECT_EQ(entry_checksum("123456789"), 0xCBF43926u);
  EXPECT_EQ(build_entry_list({{u"e", ""}}), std::string("e\0\0\0" "\0\0\0\0\0\0\0\0" "\x01\0\0\0" "\0\0", 18));
}

TEST(PayloadLayout, FrameHeaderHasTheWindowAskedForAndNoSizeOrChecksum) {
  const std::string list = build_entry_list({{u"a.txt", "abc"}});
  for (int window_log : {27, 28, 20}) {
    SCOPED_TRACE("window log " + std::to_string(window_log));
    FrameOptions options;
    options.window_log = window_log;
    std::string frame = compress_frame(list, options);
    // ASSERT, because the checks below index bytes 4 and 5.
    ASSERT_GE(frame.size(), 6u);
    EXPECT_EQ(frame.substr(0, 4), std::string("\x28\xB5\x2F\xFD"));
    EXPECT_EQ(static_cast<unsigned char>(frame[4]), 0x00) << "frame header descriptor";
    // The window log less 10 sits in the upper five bits: 27 gives 17 << 3 = 136. A list of only
    // 29 bytes must not shrink it.
    EXPECT_EQ(static_cast<unsigned char>(frame[5]), (window_log - 10) << 3) << "window descriptor";
    EXPECT_EQ(decompress(frame), list);
  }
}

TEST(PayloadLayout, MagicInFrontAndTheTrailerNamesItsOwnOffset) {
  const std::string frame = compress_frame(build_entry_list({}), {});
  const std::string payload = wrap_payload(frame);
  ASSERT_EQ(payload.size(), 3 + frame.size() + 15);
  EXPECT_EQ(payload.substr(0, 3), "QFZ");
  EXPECT_EQ(payload.substr(3, frame.size()), frame);
  EXPECT_EQ(payload.substr(3 + frame.size(), 7), std::string(7, '\0'));
  uint64_t offset = 0;
  // Reads the field from its last byte to its first, as it is stored low byte first.
  for (int i = 7; i >= 0; --i) offset = offset << 8 | static_cast<unsigned char>(payload[payload.size() - 8 + i]);
  EXPECT_EQ(offset, payload.size() - 8);
  EXPECT_EQ(wrap_payload(frame, false), "QFZ" + frame);
  EXPECT_EQ(build_payload({}), payload);
}

TEST(PayloadLayout, ANamedDictionaryIsInTheHeaderAndTheBlocksStayTheSame) {
  const std::string frame = compress_frame(build_entry_list({{u"a.txt", "abc"}}), {});
  const std::string named = name_dictionary(frame, 0x12345678);
  EXPECT_EQ(ZSTD_getDictID_fromFrame(named.data(), named.size()), 0x12345678u);
  EXPECT_EQ(named.size(), frame.size() + 4);
  // The id fills bytes 6 to 9, so the blocks move from offset 6 to 10.
  EXPECT_EQ(named.substr(10), frame.substr(6));
  EXPECT_THROW(name_dictionary(named, 1), std::invalid_argument);
}

}  // namespace
}  // namespace onefile
