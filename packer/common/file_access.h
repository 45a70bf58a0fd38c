// Opening the files the packer reads and writes, with the system's own reason in every
// message about one that cannot be opened, read or written: "cannot open 'x': No such
// file or directory", "Permission denied", "Is a directory".
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace onefile {

/// The system's words for the C library's last failure (errno), as in "No such file or
/// directory", or those for an input/output error when the library left none; call it
/// right after the failing stream operation.
std::string last_system_reason();

/// `path` opened for reading in binary. Throws PackError "cannot open <named>: <reason>",
/// where `named` is how the message names the file (named_file).
std::ifstream open_for_reading(const std::filesystem::path& path, const std::string& named);

/// `path` created or emptied, and opened for writing in binary. Throws PackError
/// "cannot create <named>: <reason>".
std::ofstream open_for_writing(const std::filesystem::path& path, const std::string& named);

/// Throws PackError "cannot <action> <named>: <reason>" for a stream that went bad or
/// failed to write; does nothing for a good one, nor for one that only met its end.
void check_stream(const std::ios& stream, const std::string& action, const std::string& named);

}  // namespace onefile
