#include "folder_security/directory_security.h"

#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "base/bounded_copy.h"
#include "base/process_state.h"
#include "base/report.h"

namespace onefile {
namespace {

// A SID laid out as the system keeps one, for the fixed accounts that are trusted besides
// the current user.
struct FixedSid {
  BYTE revision;
  BYTE sub_authority_count;
  BYTE authority[6];
  DWORD sub_authorities[6];
};
constexpr FixedSid kSystem{SID_REVISION, 1, {0, 0, 0, 0, 0, 5}, {18}};                  // S-1-5-18
constexpr FixedSid kAdministrators{SID_REVISION, 2, {0, 0, 0, 0, 0, 5}, {32, 544}};     // S-1-5-32-544
constexpr FixedSid kTrustedInstaller{SID_REVISION, 6, {0, 0, 0, 0, 0, 5},              // NT SERVICE\TrustedInstaller
                                     {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464}};

// What another account must not hold on the target: adding a file or a folder, deleting
// the folder or what is inside it, changing its permissions or taking it over.
constexpr DWORD kTargetRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;
// Above the target, adding folders is fine (every user may do so in C:\Windows\Temp), since
// a folder that someone else made is itself checked. What must stay with trusted accounts
// is renaming or deleting what is inside, deleting the folder itself, and taking it over.
constexpr DWORD kParentRights = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;

// A security descriptor holds at most a 64 KiB DACL and an owner SID.
constexpr size_t kSecurityBufferBytes = 65536 + 1024;

alignas(8) unsigned char token_user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
bool user_asked = false;
PSID current_user = nullptr;

alignas(8) unsigned char private_acl[1024];
SECURITY_DESCRIPTOR private_descriptor;
SECURITY_ATTRIBUTES private_attributes;

alignas(8) unsigned char security_buffer[kSecurityBufferBytes];
// The target as a full path, once the check has run; the walk's working copy.
wchar_t checked_target[kPathBufferUnits];
// The walk's working path: the target cut back to the folder of one level, or the full
// path of a folder that unpacking found.
wchar_t walk_path[kPathBufferUnits];
// How much of the target's full path a walk found there and accepted: that folder and
// every folder above it. No other account can rename, delete or replace them after that
// (the walk refused any such right), so finding one again needs no second walk. On every
// start that finds its folder in place, this halves the security reads.
size_t accepted_length = 0;

PSID user_sid() {
  if (!user_asked) {
    user_asked = true;
    HANDLE token;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      DWORD bytes;
      if (GetTokenInformation(token, TokenUser, token_user, sizeof token_user, &bytes)) {
        current_user = reinterpret_cast<TOKEN_USER*>(token_user)->User.Sid;
      }
      CloseHandle(token);
    }
  }
  return current_user;
}

PSID fixed(const FixedSid& sid) { return const_cast<FixedSid*>(&sid); }

bool same_sid(const void* a, const void* b) {
  auto* left = static_cast<const BYTE*>(a);
  auto* right = static_cast<const BYTE*>(b);
  return left[1] == right[1] && memcmp(left, right, 8 + 4 * static_cast<size_t>(left[1])) == 0;
}

bool is_trusted(const void* sid) {
  PSID user = user_sid();
  return (user != nullptr && same_sid(sid, user)) || same_sid(sid, &kSystem) || same_sid(sid, &kAdministrators) ||
         same_sid(sid, &kTrustedInstaller);
}

bool is_allow_entry(BYTE type) {
  return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
         type == ACCESS_ALLOWED_COMPOUND_ACE_TYPE || type == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
         type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
}

// Inherit-only entries grant nothing on the folder itself, only on what is made in it
// later. Deny entries are not set off against allow entries: a folder that needs one to
// keep another account out is refused, which errs on the safe side. Allow entries whose
// account sits elsewhere than in the plain layout (object and compound entries, which
// folders do not use) count as granting another account.
bool grants_others(ACL* dacl, DWORD rights) {
  if (dacl == nullptr) return true;  // a NULL DACL grants everyone everything
  GENERIC_MAPPING file_mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry;
    if (!GetAce(dacl, i, &entry)) return true;
    auto* header = static_cast<ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || !is_allow_entry(header->AceType)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    DWORD mask = allowed->Mask;
    MapGenericMask(&mask, &file_mapping);
    if ((mask & rights) == 0) continue;
    bool plain = header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
    if (!plain || !is_trusted(&allowed->SidStart)) return true;
  }
  return false;
}

// The codes of a folder that is not there, or of a path that leads nowhere: nothing can
// be written there either, and the entry's own open reports it.
bool is_missing(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return true;
    default:
      return false;
  }
}

enum class Verdict { kMissing, kAccepted, kRefused };

// What the removal of old builds asks besides: a folder itself, not a link in a folder's
// place. The attributes as the basic information gives them: under Wine 8,
// GetFileInformationByHandle, which gives the volume's serial number besides, took a
// median of 0.57 ms a call against 3.5 us (201 calls each, on the shared 2-core machine).
bool is_real_folder(HANDLE folder) {
  FILE_BASIC_INFO information;
  return GetFileInformationByHandleEx(folder, FileBasicInfo, &information, sizeof information) &&
         (information.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (information.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The rule of the check for one folder, the one `folder` is open on: a trusted owner and
// no `rights` granted to another account.
bool is_trusted_folder(HANDLE folder, DWORD rights) {
  DWORD bytes;
  PSID owner = nullptr;
  ACL* dacl = nullptr;
  BOOL defaulted, present = FALSE;
  if (GetKernelObjectSecurity(folder, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, security_buffer,
                              sizeof security_buffer, &bytes) &&
      GetSecurityDescriptorOwner(security_buffer, &owner, &defaulted) && owner != nullptr && is_trusted(owner) &&
      GetSecurityDescriptorDacl(security_buffer, &present, &dacl, &defaulted) &&
      !grants_others(present ? dacl : nullptr, rights)) {
    return true;
  }
  // A volume that keeps no ACLs (FAT) has no security to read, or shows every folder as
  // open to everyone: there is nothing another account could be kept out by.
  DWORD volume_flags;
  return GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, nullptr, &volume_flags, nullptr, 0) &&
         (volume_flags & FILE_PERSISTENT_ACLS) == 0;
}

Verdict check_level(const wchar_t* path, DWORD rights) {
  // The folder itself, not where a link in its place leads: a link that another account
  // planted is refused for its owner, wherever it points.
  HANDLE folder = CreateFileW(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return is_missing(GetLastError()) ? Verdict::kMissing : Verdict::kRefused;
  bool trusted = is_trusted_folder(folder, rights);
  CloseHandle(folder);
  return trusted ? Verdict::kAccepted : Verdict::kRefused;
}

// How many units of a full path its root takes ("C:\", "\\server\share\", "\\?\C:\",
// "\\?\UNC\server\share\", "\\?\Volume{...}\"): the walk checks the root but never cuts it.
size_t root_length(const wchar_t* path) {
  size_t start = 0;
  size_t separators = 1;
  if (wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
    start = 8;
    separators = 2;
  } else if (wcsncmp(path, L"\\\\?\\", 4) == 0 || wcsncmp(path, L"\\\\.\\", 4) == 0) {
    start = 4;
  } else if (wcsncmp(path, L"\\\\", 2) == 0) {
    start = 2;
    separators = 2;
  }
  size_t i = start;
  for (; path[i] != L'\0'; ++i) {
    if (path[i] == L'\\' && --separators == 0) return i + 1;
  }
  return i;
}

// Checks the first `length` units of the target's full path (the target itself when that
// is all of it, otherwise a folder above it) and every folder above them, up to the root.
void check_levels(size_t length) {
  size_t root = root_length(checked_target);
  bounded_copy(walk_path, kPathBufferUnits, checked_target);
  walk_path[length] = L'\0';
  DWORD rights = checked_target[length] == L'\0' ? kTargetRights : kParentRights;
  size_t deepest_accepted = 0;
  while (length > accepted_length) {
    Verdict verdict = check_level(walk_path, rights);
    if (verdict == Verdict::kRefused) report_open_error(walk_path);
    if (verdict == Verdict::kAccepted && deepest_accepted == 0) deepest_accepted = length;
    if (length <= root) break;
    while (length > root && walk_path[length - 1] != L'\\') --length;
    if (length > root) --length;
    walk_path[length] = L'\0';
    rights = kParentRights;
  }
  if (deepest_accepted > accepted_length) accepted_length = deepest_accepted;
}

}  // namespace

SECURITY_ATTRIBUTES* private_directory_security() {
  if (private_attributes.lpSecurityDescriptor != nullptr) return &private_attributes;
  PSID user = user_sid();
  if (user == nullptr) return nullptr;
  auto* acl = reinterpret_cast<ACL*>(private_acl);
  if (!InitializeAcl(acl, sizeof private_acl, ACL_REVISION)) return nullptr;
  for (PSID account : {user, fixed(kSystem), fixed(kAdministrators)}) {
    if (!AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                               account)) {
      return nullptr;
    }
  }
  // Protected, so nothing of an open parent's permissions is inherited.
  if (!InitializeSecurityDescriptor(&private_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&private_descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&private_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return nullptr;
  }
  private_attributes = {sizeof private_attributes, &private_descriptor, FALSE};
  return &private_attributes;
}

void check_target_directory() {
  DWORD length = GetFullPathNameW(target_directory, kPathBufferUnits, checked_target, nullptr);
  if (length >= kPathBufferUnits) abnormal_stop();
  if (length == 0) report_open_error(target_directory);
  size_t root = root_length(checked_target);
  while (length > root && checked_target[length - 1] == L'\\') checked_target[--length] = L'\0';
  check_levels(length);
}

bool is_private_folder(HANDLE folder) { return is_real_folder(folder) && is_trusted_folder(folder, kTargetRights); }

void check_found_directory(const wchar_t* path) {
  if (checked_target[0] == L'\0') return;
  DWORD length = GetFullPathNameW(path, kPathBufferUnits, walk_path, nullptr);
  if (length == 0 || length >= kPathBufferUnits) report_open_error(path);
  while (length > 0 && walk_path[length - 1] == L'\\') --length;
  // The directories of a run's entries all start with the target's own text, so a
  // folder at or above the target is a leading part of it, ending at a separator.
  bool at_or_above = length >= root_length(checked_target) && wcsncmp(walk_path, checked_target, length) == 0 &&
                     (checked_target[length] == L'\0' || checked_target[length] == L'\\');
  if (at_or_above) check_levels(length);
}

}  // namespace onefile
