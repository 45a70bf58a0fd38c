/*
 * Decodes a payload front to back in one pass and hands its entries to a visitor. The walk checks
 * the magic, then asks a streaming zstd reader for exact lengths: name units up to a zero unit,
 * the fixed fields, then the content in pieces. An entry's start is known only once the one before
 * it is read, so entries cannot be skipped or reordered. The reader keeps a view of the payload,
 * not a copy, so those bytes must outlive the walk. Checksums are passed on to the visitor, not
 * compared here.
 */
#include "packer/payload_writing/payload_walker.h"

#include <zstd.h>

#include <cstring>
#include <memory>

#include "format/byte_order.h"
#include "format/payload_format.h"
#include "packer/common/pack_error.h"
#include "packer/payload_writing/payload_resource.h"

namespace onefile {
namespace {

// A name runs to its 0 unit; this bounds the memory a damaged payload can make us take.
constexpr size_t kLongestNameUnits = 1 << 16;
// Decoded output and content are handed on in steps of these sizes; any size would do.
constexpr size_t kDecodeStepBytes = 1 << 17;
constexpr size_t kContentStepBytes = 1 << 15;

// The entry list, decoded on demand and handed out in pieces of exactly the asked length.
class EntryListReader {
 public:
  // No window limit is set, so zstd's default applies, and a frame that needs a larger window
  // fails in refill.
  explicit EntryListReader(std::string_view frame) : frame_(frame), decoder_(ZSTD_createDStream(), ZSTD_freeDStream) {
    if (!decoder_) throw PackError("zstd decoding: cannot create a decoder");
    buffer_.resize(kDecodeStepBytes);
  }

  // Fills `destination` with `bytes` bytes; false when the entry list ends first.
  bool read(char* destination, size_t bytes) {
    while (bytes > 0) {
      // Refilling waits until the buffer is drained: with 10 bytes left and 12 asked, 10 are
      // copied, then 2 from the next output. After a false return the destination may be partly
      // filled.
      if (position_ == end_ && !refill()) return false;
      size_t step = std::min(bytes, end_ - position_);
      memcpy(destination, buffer_.data() + position_, step);
      position_ += step;
      destination += step;
      bytes -= step;
    }
    return true;
  }

 private:
  bool refill() {
    while (!frame_done_) {
      ZSTD_inBuffer input{frame_.data(), frame_.size(), consumed_};
      ZSTD_outBuffer output{buffer_.data(), buffer_.size(), 0};
      size_t result = ZSTD_decompressStream(decoder_.get(), &output, &input);
      if (ZSTD_isError(result)) throw PackError(std::string("the payload's frame cannot be decoded: ") + ZSTD_getErrorName(result));
      // Input running out is not enough to stop, because the decoder can still hold output. Only a
      // call that neither takes nor gives a byte at the end of the input shows a truncated frame.
      bool stuck = input.pos == consumed_ && output.pos == 0;
      consumed_ = input.pos;
      // zstd returns 0 once the frame is decoded and flushed. Output of that same call is still
      // handed out below; the next refill then fails without touching bytes behind the frame.
      frame_done_ = result == 0;
      position_ = 0;
      end_ = output.pos;
      if (end_ > 0) return true;
      if (stuck && consumed_ == frame_.size()) return false;
    }
    return false;
  }

  std::string_view frame_;
  std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream*)> decoder_;
  std::string buffer_;
  // consumed_ counts into frame_, while position_ and end_ bound the unread part of buffer_.
  size_t consumed_ = 0, position_ = 0, end_ = 0;
  bool frame_done_ = false;
};

}  // namespace

std::string_view find_payload(std::string_view file_bytes) {
  if (file_bytes.substr(0, kPayloadMagicBytes) == std::string_view(kPayloadMagic, kPayloadMagicBytes)) return file_bytes;
  std::optional<std::string_view> payload = with_context<PackError>(
      "no payload file and no executable with a payload", [&] { return find_resource(file_bytes, kPayloadResourceKey); });
  if (!payload) throw PackError("the executable carries no payload (no resource RT_RCDATA 27, neutral language)");
  return *payload;
}

void walk_payload(std::string_view payload, EntryVisitor& visitor) {
  if (payload.substr(0, kPayloadMagicBytes) != std::string_view(kPayloadMagic, kPayloadMagicBytes)) {
    throw PackError("the payload does not start with the magic \"QFZ\"");
  }
  EntryListReader reader(payload.substr(kPayloadMagicBytes));
  std::string chunk(kContentStepBytes, '\0');
  for (size_t index = 1;; ++index) {
    std::string where = "entry " + std::to_string(index);
    EntryHeader header;
    unsigned char unit[2];
    while (true) {
      if (!reader.read(reinterpret_cast<char*>(unit), 2)) throw PackError("the entry list ends inside the name of " + where);
      // The end test precedes the length test, so a name of exactly 65536 units passes if a zero
      // unit follows.
      if (unit[0] == 0 && unit[1] == 0) break;
      if (header.name.size() == kLongestNameUnits) throw PackError("the name of " + where + " runs on without end");
      header.name.push_back(static_cast<char16_t>(read_le16(unit)));
    }
    // An empty name is the end marker, so no size or checksum is read after it.
    if (header.name.empty()) return;
    unsigned char fields[kEntrySizeBytes + kEntryChecksumBytes];
    if (!reader.read(reinterpret_cast<char*>(fields), sizeof fields)) {
      throw PackError("the entry list ends inside the size or checksum of " + where);
    }
    header.size = read_le64(fields);
    header.checksum = read_le32(fields + kEntrySizeBytes);
    visitor.begin_entry(header);
    // A size of 70000 gives pieces of 32768, 32768 and 4464 bytes; a size of 0 gives none. Each
    // piece overwrites the last, so a visitor must copy what it keeps. If decoding fails here,
    // end_entry is not called for the entry already begun.
    for (uint64_t left = header.size; left > 0;) {
      size_t step = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
      if (!reader.read(chunk.data(), step)) throw PackError("the entry list ends inside the content of " + where);
      visitor.content(std::string_view(chunk.data(), step));
      left -= step;
    }
    visitor.end_entry();
  }
}

}  // namespace onefile
