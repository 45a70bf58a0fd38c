/*
 * Turns account SIDs into text for tests, giving "?" when a Windows call fails.
 */
#include "tests/support/accounts.h"

#include <sddl.h>

namespace onefile::test {

std::wstring sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return L"?";
  std::wstring result = text;
  LocalFree(text);
  return result;
}

std::wstring current_user_sid() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"?";
  // TOKEN_USER only points to its SID, which Windows writes into the same buffer, hence the room
  // for the longest one.
  alignas(8) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD bytes;
  bool read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &bytes);
  CloseHandle(token);
  return read ? sid_text(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : L"?";
}

}  // namespace onefile::test
