#include "packer/payload_builder.h"

#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

#include "payload/payload_format.h"

namespace onefile {
namespace {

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
  append_le(list, 0, kEndMarkerBytes);
  return list;
}

std::string compress_frame(const std::string& bytes, const FrameOptions& options) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  if (context == nullptr) throw std::runtime_error("cannot create a zstd compression context");
  std::string frame;
  try {
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, options.level), "compression level");
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, options.window_log), "window log");
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0), "content size flag");
    check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0), "checksum flag");
    if (options.threads > 0) {
      check_zstd(ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, options.threads), "worker threads");
    }
    frame.resize(ZSTD_compressBound(bytes.size()) + 64);
    ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
    ZSTD_outBuffer output{frame.data(), frame.size(), 0};
    size_t left;
    do {
      left = ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
      check_zstd(left, "compression");
    } while (left != 0);
    frame.resize(output.pos);
  } catch (...) {
    ZSTD_freeCCtx(context);
    throw;
  }
  ZSTD_freeCCtx(context);
  return frame;
}

std::string wrap_payload(const std::string& frame, bool trailer) {
  std::string payload(kPayloadMagic, kPayloadMagicBytes);
  payload += frame;
  if (trailer) {
    payload.append(kTrailerZeroBytes, '\0');
    append_le(payload, payload.size(), 8);
  }
  return payload;
}

std::string build_payload(const std::vector<PayloadEntry>& entries, const FrameOptions& options) {
  return wrap_payload(compress_frame(build_entry_list(entries), options));
}

}  // namespace onefile
