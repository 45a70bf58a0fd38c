/*
 * Reads a file in binary mode, either whole or only its first bytes, and throws a PackError naming
 * the path and role when it cannot be opened.
 */
#include "packer/app_folder/whole_file.h"

#include <fstream>
#include <sstream>

#include "packer/pack_error.h"

namespace onefile {

std::string read_whole_file(const std::filesystem::path& path, const std::string& role) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw PackError("cannot open " + named_file(path, role));
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  if (stream.bad()) throw PackError("cannot read " + named_file(path, role));
  return std::move(bytes).str();
}

std::string read_file_head(const std::filesystem::path& path, size_t bytes, const std::string& role) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw PackError("cannot open " + named_file(path, role));
  std::string head(bytes, '\0');
  stream.read(head.data(), static_cast<std::streamsize>(head.size()));
  if (stream.bad()) throw PackError("cannot read " + named_file(path, role));
  // A file shorter than `bytes` is no error: a 10-byte file asked for 64 bytes gives a string of
  // 10.
  head.resize(static_cast<size_t>(stream.gcount()));
  return head;
}

}  // namespace onefile
