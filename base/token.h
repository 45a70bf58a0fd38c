// What the launcher's own access token says: whose it is, and whether it is elevated.
#pragma once

#include <windows.h>

namespace onefile {

/// The launcher's own access token, open for reading (TOKEN_QUERY); null when it cannot be
/// opened. The caller closes it.
HANDLE open_own_token();

/// The SID of the token's user, read once; null when the token cannot be read.
PSID token_user_sid();

/// Whether the token is elevated (TokenElevation); false when it cannot be read.
bool token_is_elevated();

/// Whether the token's user is SYSTEM.
bool runs_as_system();

/// SIDs laid out as the system keeps one, for the fixed accounts the launcher names.
struct FixedSid {
  BYTE revision;
  BYTE sub_authority_count;
  BYTE authority[6];
  DWORD sub_authorities[6];
};
constexpr FixedSid kSystemSid{SID_REVISION, 1, {0, 0, 0, 0, 0, 5}, {18}};               // S-1-5-18
constexpr FixedSid kAdministratorsSid{SID_REVISION, 2, {0, 0, 0, 0, 0, 5}, {32, 544}};  // S-1-5-32-544
constexpr FixedSid kTrustedInstallerSid{SID_REVISION, 6, {0, 0, 0, 0, 0, 5},           // NT SERVICE\TrustedInstaller
                                        {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464}};

/// A fixed SID as the security functions take one.
inline PSID fixed_sid(const FixedSid& sid) { return const_cast<FixedSid*>(&sid); }

/// Whether two SIDs are the same.
bool same_sid(const void* a, const void* b);

}  // namespace onefile
