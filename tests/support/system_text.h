// What the launcher prints as the system's text for a Windows error code.
#pragma once

#include <string>

namespace onefile::test {

/// FormatMessageA's text for `code` in US English, as a text stream writes it: each "\n"
/// as "\r\n". Empty when the system has none.
std::string system_text(unsigned long code);

}  // namespace onefile::test
