// What the launcher prints as the system's text for a Windows error code.
#pragma once

#include <string>

namespace onefile::test {

/// The system's US English text for `code`, as a text stream writes it: each "\n" as
/// "\r\n". The texts are written out, for the codes the tests meet, as Wine (where the
/// tests run) gives them, so that the launcher's own FormatMessageA call cannot make its
/// own expectation. A code the table lacks fails the test and gives "".
std::string system_text(unsigned long code);

}  // namespace onefile::test
