// Reading a whole file into memory, as the packer reads a stub or a packed executable.
#pragma once

#include <filesystem>
#include <string>

namespace onefile {

/// The file's bytes. Throws PackError naming the file, as "the <role> '<path>'" or, with
/// no role, "'<path>'", when it cannot be opened or read.
std::string read_whole_file(const std::filesystem::path& path, const std::string& role = "");

}  // namespace onefile
