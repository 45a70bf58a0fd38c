/*
 * Copies a file's bytes through a string stream into one string, in binary mode so that CR LF
 * pairs arrive untranslated.
 */
#include "packer/whole_file.h"

#include <fstream>
#include <sstream>

#include "packer/pack_error.h"

namespace onefile {

std::string read_whole_file(const std::filesystem::path& path, const std::string& role) {
  std::string named = (role.empty() ? "'" : "the " + role + " '") + path.u8string() + "'";
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw PackError("cannot open " + named);
  std::ostringstream bytes;
  // An empty file sets failbit on `bytes` alone, so it gives an empty string.
  bytes << stream.rdbuf();
  if (stream.bad()) throw PackError("cannot read " + named);
  return std::move(bytes).str();
}

}  // namespace onefile
