// Reading a file into memory, as the packer reads a stub or a packed executable whole, or
// the headers of a program.
#pragma once

#include <filesystem>
#include <string>

namespace onefile {

/// The file's bytes. Throws PackError naming the file, as "the <role> '<path>'" or, with
/// no role, "'<path>'", and the system's reason, when it cannot be opened or read.
std::string read_whole_file(const std::filesystem::path& path, const std::string& role = "");

/// The first `bytes` bytes of the file, or all of a shorter one. Throws PackError as
/// read_whole_file does.
std::string read_file_head(const std::filesystem::path& path, size_t bytes, const std::string& role = "");

}  // namespace onefile
