// The launcher's messages as a test reads them from a redirected stream, where text mode
// writes every "\n" as "\r\n". Written out here rather than taken from the launcher, so a
// changed message fails the tests.
#pragma once

#include <string>

namespace onefile::test {

/// The decode failure, as standard output shows it.
inline constexpr char kDecodeFailureShown[] = "Error, couldn't decode attached data.\r\n";

/// The open message around the path it names, and the line end a text stream writes.
inline constexpr char kOpenFailureBeforePath[] = "Error, failed to open '";
inline constexpr char kOpenFailureAfterPath[] = "' for writing.";
inline constexpr char kLineEndShown[] = "\r\n";

/// The open message for `full_path`, the path in UTF-8, without its line end.
std::string open_failure_text(const std::wstring& full_path);
/// The same as standard error shows it, line end included.
std::string open_failure_shown(const std::wstring& full_path);

}  // namespace onefile::test
