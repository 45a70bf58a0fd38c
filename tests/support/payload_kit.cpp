#include "tests/support/payload_kit.h"

#include <stdexcept>

#include "packer/payload_writing/frame_compressor.h"
#include "format/payload_format.h"

namespace onefile {

void append_entry(std::string& list, const std::u16string& name, const std::string& content) {
  append_entry_header(list, name, content.size(), entry_checksum(content));
  list += content;
}

std::string build_entry_list(const std::vector<PayloadEntry>& entries) {
  std::string list;
  for (const PayloadEntry& entry : entries) append_entry(list, entry.name, entry.content);
  list.append(kEndMarkerBytes, '\0');
  return list;
}

std::string compress_frame(const std::string& bytes, const FrameOptions& options) {
  // No content size is announced, so zstd keeps the window asked for.
  std::string frame;
  FrameCompressor compressor({options.level, options.window_log, options.threads, std::nullopt}, frame);
  compressor.write(bytes);
  compressor.finish();
  return frame;
}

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
  for (int i = 0; i < 4; ++i) id.push_back(static_cast<char>((dictionary_id >> (8 * i)) & 0xFF));
  named.insert(kDescriptorOffset + 1 + (single_segment ? 0 : 1), id);
  return named;
}

std::vector<EntryHeader> entry_headers(const std::vector<PayloadEntry>& entries) {
  std::vector<EntryHeader> headers;
  for (const PayloadEntry& entry : entries) headers.push_back({entry.name, entry.content.size(), entry_checksum(entry.content)});
  return headers;
}

std::string build_payload(const std::vector<PayloadEntry>& entries, const FrameOptions& options) {
  return wrap_payload(compress_frame(build_entry_list(entries), options));
}

}  // namespace onefile
