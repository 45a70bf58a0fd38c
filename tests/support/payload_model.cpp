/*
 * Works out what unpacking a payload should yield. StreamModel decompresses the frame one buffer
 * at a time, and read_payload_model parses entries from that stream until it meets the end marker
 * or the first problem, then returns the entries gathered so far with the reason for stopping. The
 * buffer size matters to the result, because it decides how many bytes come out before a decoding
 * error.
 */
#include "tests/support/payload_model.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "format/entry_name.h"
#include "format/payload_format.h"
#include "unpacking/decoder_state.h"
#include "unpacking/unpack.h"

namespace onefile::test {
namespace {

// Decodes exactly as much as the launcher's reader would have decoded by the time it
// asks for each byte: the output of a decoder call that fails is lost with it.
class StreamModel {
 public:
  // `payload` must hold at least the magic, or the subtraction wraps; read_payload_model checks
  // this first. The input points into the string, which must outlive this object.
  explicit StreamModel(const std::string& payload)
      : input_{payload.data() + kPayloadMagicBytes, payload.size() - kPayloadMagicBytes, 0},
        buffer_(kDecodeBufferBytes, '\0') {}
  ~StreamModel() { ZSTD_freeDStream(decoder_); }

  bool read(void* destination, size_t count) {
    char* to = static_cast<char*>(destination);
    while (count > 0) {
      if (position_ < filled_bytes_) {
        size_t take = std::min(count, filled_bytes_ - position_);
        if (to != nullptr) {
          memcpy(to, buffer_.data() + position_, take);
          to += take;
        }
        position_ += take;
        count -= take;
      } else if (input_.pos < input_.size || filled_) {
        ZSTD_outBuffer output{buffer_.data(), buffer_.size(), 0};
        size_t result = ZSTD_decompressStream(decoder_, &output, &input_);
        filled_ = output.pos == buffer_.size();
        // Leaves before `filled_bytes_` is updated, so bytes decoded by the failing call are never
        // handed out.
        if (ZSTD_isError(result)) return false;
        filled_bytes_ = output.pos;
        position_ = 0;
      } else {
        return false;
      }
    }
    return true;
  }

 private:
  ZSTD_DStream* decoder_ = ZSTD_createDStream();
  ZSTD_inBuffer input_;
  std::string buffer_;
  size_t filled_bytes_ = 0, position_ = 0;
  bool filled_ = false;
};

}  // namespace

PayloadModel read_payload_model(const std::string& payload) {
  PayloadModel model;
  if (payload.size() < kPayloadMagicBytes || memcmp(payload.data(), kPayloadMagic, kPayloadMagicBytes) != 0) {
    return model;
  }
  StreamModel stream(payload);
  for (;;) {
    ModelEntry entry;
    char16_t unit;
    do {
      if (!stream.read(&unit, sizeof unit)) {
        model.end = PayloadModel::End::kDataEnds;
        return model;
      }
      if (unit != 0) entry.name.push_back(unit);
      // The 0 unit needs room too: with a limit of 1024, a name of 1023 units passes and the
      // 1024th unit stops the reading, whatever follows it.
      if (entry.name.size() >= kNameBufferUnits) {
        model.end = PayloadModel::End::kNameTooLong;
        return model;
      }
    } while (unit != 0);
    if (entry.name.empty()) {
      model.end = PayloadModel::End::kEndMarker;
      return model;
    }
    // Comes before size and checksum are read, so an unsafe name is reported even when the data
    // ends right after it.
    if (!is_safe_entry_name(entry.name.data(), entry.name.size())) {
      model.entries.push_back(entry);
      model.end = PayloadModel::End::kUnsafeName;
      return model;
    }
    uint32_t checksum;
    if (!stream.read(&entry.size, sizeof entry.size) || !stream.read(&checksum, sizeof checksum)) {
      model.end = PayloadModel::End::kDataEnds;
      return model;
    }
    entry.checksum = checksum;
    std::string block(kWriteChunkBytes, '\0');
    uLong crc = 0;
    for (unsigned long long remaining = entry.size; remaining > 0;) {
      size_t take = remaining < kWriteChunkBytes ? static_cast<size_t>(remaining) : kWriteChunkBytes;
      if (!stream.read(block.data(), take)) {
        model.end = PayloadModel::End::kDataEnds;
        return model;
      }
      // The CRC runs over the whole content, including what is not kept below.
      crc = crc32_z(crc, reinterpret_cast<const Bytef*>(block.data()), take);
      if (entry.content.size() < kModelContentBytes) entry.content.append(block, 0, take);
      remaining -= take;
    }
    bool damaged = checksum != 0 && stored_checksum(static_cast<uint32_t>(crc)) != checksum;
    // Added before the damage is reported, so a damaged entry is the last in the list, while one
    // cut short by the end of the data is not listed.
    model.entries.push_back(std::move(entry));
    if (damaged) {
      model.end = PayloadModel::End::kDamaged;
      return model;
    }
  }
}

}  // namespace onefile::test
