/*
 * Queries the process's own token through ntdll, with failure read as null or false. The user's
 * SID is fetched once into static storage; elevation is queried on each call.
 */
#include "base/token.h"

#include <cstring>

#include "base/nt_security.h"

namespace onefile {
namespace {

alignas(8) unsigned char token_user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
bool user_asked = false;
PSID current_user = nullptr;

}  // namespace

HANDLE open_own_token() {
  HANDLE token;
  return NT_SUCCESS(NtOpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) ? token : nullptr;
}

PSID token_user_sid() {
  if (!user_asked) {
    // Set before the query, so a failure is remembered too and later calls return null.
    user_asked = true;
    HANDLE token = open_own_token();
    if (token != nullptr) {
      ULONG bytes;
      if (NT_SUCCESS(NtQueryInformationToken(token, TokenUser, token_user, sizeof token_user, &bytes))) {
        current_user = reinterpret_cast<TOKEN_USER*>(token_user)->User.Sid;
      }
      CloseHandle(token);
    }
  }
  return current_user;
}

bool token_is_elevated() {
  HANDLE token = open_own_token();
  if (token == nullptr) return false;
  TOKEN_ELEVATION elevation{};
  ULONG bytes;
  bool elevated = NT_SUCCESS(NtQueryInformationToken(token, TokenElevation, &elevation, sizeof elevation, &bytes)) &&
                  elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

bool runs_as_system() {
  PSID user = token_user_sid();
  return user != nullptr && same_sid(user, &kSystemSid);
}

bool same_sid(const void* a, const void* b) {
  auto* left = static_cast<const BYTE*>(a);
  auto* right = static_cast<const BYTE*>(b);
  // Byte 1 counts the 4-byte sub-authorities after an 8-byte header: kSystemSid, with one,
  // compares 12 bytes. Equal counts keep memcmp within both SIDs.
  return left[1] == right[1] && memcmp(left, right, 8 + 4 * static_cast<size_t>(left[1])) == 0;
}

}  // namespace onefile
