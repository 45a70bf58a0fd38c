#include "packer/common/whole_file.h"

#include <algorithm>

#include "packer/common/file_access.h"
#include "packer/common/pack_error.h"

namespace onefile {
namespace {

// Reads up to `limit` bytes. A read error sets the stream bad here, where copying the
// whole buffer into another stream would only cut the bytes short.
std::string read_up_to(const std::filesystem::path& path, size_t limit, const std::string& role) {
  std::ifstream stream = open_for_reading(path, named_file(path, role));
  std::string bytes;
  std::error_code unknown_size;
  uintmax_t size = std::filesystem::file_size(path, unknown_size);
  if (!unknown_size) bytes.reserve(static_cast<size_t>(std::min<uintmax_t>(size, limit)));
  char block[1 << 16];
  while (bytes.size() < limit) {
    size_t step = std::min(sizeof block, limit - bytes.size());
    stream.read(block, static_cast<std::streamsize>(step));
    bytes.append(block, static_cast<size_t>(stream.gcount()));
    if (!stream) break;
  }
  check_stream(stream, "read", named_file(path, role));
  return bytes;
}

}  // namespace

std::string read_whole_file(const std::filesystem::path& path, const std::string& role) {
  return read_up_to(path, std::string::npos, role);
}

std::string read_file_head(const std::filesystem::path& path, size_t bytes, const std::string& role) {
  return read_up_to(path, bytes, role);
}

}  // namespace onefile
