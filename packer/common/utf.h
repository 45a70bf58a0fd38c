// Conversions between the packer's two encodings: UTF-8 for the command line, messages
// and Linux file names, UTF-16 for entry names and Windows file names.
#pragma once

#include <optional>
#include <string>

namespace onefile {

/// The UTF-16 form of UTF-8 text; nullopt when `text` is no valid UTF-8.
std::optional<std::u16string> utf8_to_utf16(const std::string& text);

/// The UTF-8 form of UTF-16 text; an unpaired surrogate (which Windows file names may
/// hold) becomes U+FFFD, so the result is for showing, not for naming files.
std::string utf16_to_utf8(const std::u16string& text);

}  // namespace onefile
