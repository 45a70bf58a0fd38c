/*
 * Builds a whole payload in memory from entries: build_entry_list lays the entries end to end,
 * compress_frame turns that list into one zstd frame, and wrap_payload puts the magic before it
 * and the trailer after. build_payload runs the three in that order. zstd failures surface as
 * std::runtime_error. name_dictionary stands apart and rewrites the header of a finished frame.
 */
#include "packer/payload_builder.h"

#include <zlib.h>
#include <zstd.h>

#include <memory>
#include <stdexcept>

#include "payload/payload_format.h"

namespace onefile {
namespace {

// Low byte first: 0x1234 in 2 bytes becomes 34 12. Higher bits that do not fit are dropped, and
// `bytes` must not exceed 8, the width of the shifted value.
void append_le(std::string& out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void check_zstd(size_t result, const char* what) {
  if (ZSTD_isError(result)) throw std::runtime_error(std::string(what) + ": " + ZSTD_getErrorName(result));
}

}  // namespace

uint32_t entry_checksum(const std::string& content) {
  uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size());
  return stored_checksum(static_cast<uint32_t>(crc));
}

void append_entry_header(std::string& list, const std::u16string& name, uint64_t size, uint32_t checksum) {
  for (char16_t unit : name) append_le(list, unit, 2);
  // This zero unit is the name's only end mark, as no length is stored, so a name must not hold
  // one itself.
  append_le(list, 0, 2);
  append_le(list, size, kEntrySizeBytes);
  append_le(list, checksum, kEntryChecksumBytes);
}

void append_entry(std::string& list, const std::u16string& name, const std::string& content) {
  append_entry_header(list, name, content.size(), entry_checksum(content));
  list += content;
}

std::string build_entry_list(const std::vector<PayloadEntry>& entries) {
  std::string list;
  for (const PayloadEntry& entry : entries) append_entry(list, entry.name, entry.content);
  // The marker stands where another name would begin and reads as an empty one, so an entry with
  // an empty name would look like the end.
  append_le(list, 0, kEndMarkerBytes);
  return list;
}

std::string compress_frame(const std::string& bytes, const FrameOptions& options) {
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!context) throw std::runtime_error("cannot create a zstd compression context");
  check_zstd(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, options.level), "compression level");
  check_zstd(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, options.window_log), "window log");
  check_zstd(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, 0), "content size flag");
  check_zstd(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 0), "checksum flag");
  if (options.threads > 0) {
    check_zstd(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_nbWorkers, options.threads), "worker threads");
  }
  // The input goes in with ZSTD_e_continue first: ending the frame on the first call
  // would tell zstd the size, and it would shrink the window to fit it.
  std::string frame;
  std::string chunk(ZSTD_CStreamOutSize(), '\0');
  ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
  auto step = [&](ZSTD_EndDirective directive) {
    ZSTD_outBuffer output{chunk.data(), chunk.size(), 0};
    size_t left = ZSTD_compressStream2(context.get(), &output, &input, directive);
    check_zstd(left, "compression");
    frame.append(chunk.data(), output.pos);
    return left;
  };
  while (input.pos < input.size) step(ZSTD_e_continue);
  // Ending may take several calls, since a chunk can fill before zstd has flushed what it holds; 0
  // means the frame is complete.
  while (step(ZSTD_e_end) != 0) {
  }
  return frame;
}

// Changes the header only; the compressed blocks stay as they were. A frame shorter than five
// bytes makes at() throw std::out_of_range.
std::string name_dictionary(const std::string& frame, uint32_t dictionary_id) {
  // Frame header: 4 magic bytes, the descriptor, a window descriptor unless the frame is
  // single-segment, then the dictionary id in as many bytes as the descriptor's low bits say.
  constexpr size_t kDescriptorOffset = 4;
  unsigned char descriptor = static_cast<unsigned char>(frame.at(kDescriptorOffset));
  if ((descriptor & 0x03) != 0) throw std::invalid_argument("the frame already names a dictionary");
  bool single_segment = (descriptor & 0x20) != 0;
  std::string named = frame;
  named[kDescriptorOffset] = static_cast<char>(descriptor | 0x03);  // a 4-byte id
  std::string id;
  append_le(id, dictionary_id, 4);
  // With a window descriptor the id goes in at offset 4 + 1 + 1 = 6, in a single-segment frame at
  // 5.
  named.insert(kDescriptorOffset + 1 + (single_segment ? 0 : 1), id);
  return named;
}

std::string wrap_payload(const std::string& frame, bool trailer) {
  std::string payload(kPayloadMagic, kPayloadMagicBytes);
  payload += frame;
  if (trailer) {
    payload.append(kTrailerZeroBytes, '\0');
    // The size is taken before the 8 bytes are added, so the number equals its own offset: a
    // 20-byte frame gives 3 + 20 + 7 = 30, in a payload of 38 bytes.
    append_le(payload, payload.size(), 8);
  }
  return payload;
}

std::string build_payload(const std::vector<PayloadEntry>& entries, const FrameOptions& options) {
  return wrap_payload(compress_frame(build_entry_list(entries), options));
}

}  // namespace onefile
