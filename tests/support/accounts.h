// Accounts as their SID texts ("S-1-5-18"), for tests that read folder security.
#pragma once

#include <windows.h>

#include <string>

namespace onefile::test {

/// The SID as text, or "?" when it cannot be converted.
std::wstring sid_text(PSID sid);

/// The SID of the account this process runs as.
std::wstring current_user_sid();

}  // namespace onefile::test
