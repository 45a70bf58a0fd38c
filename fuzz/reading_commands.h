// What the fuzz targets share: the packer's reading commands run on bytes, as a user
// runs them on a downloaded file.
#pragma once

#include <string_view>

namespace onefile::fuzz {

/// Writes `bytes` to a file of this process and runs `list` and `verify` on it. A refusal
/// (PackError or WindowsFormatError) must carry a message; any other exception escapes,
/// and the fuzzer reports it.
void run_reading_commands(std::string_view bytes);

/// Ends the process with `what` on standard error, for a broken promise the sanitizers
/// cannot see.
[[noreturn]] void fail(const char* what);

}  // namespace onefile::fuzz
