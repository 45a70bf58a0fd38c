#include "folder_security/directory_security.h"

#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "base/bounded_copy.h"
#include "base/nt_security.h"
#include "base/process_state.h"
#include "base/report.h"
#include "base/token.h"

namespace onefile {
namespace {

// What another account must not hold on the target: adding a file or a folder, deleting
// the folder or what is inside it, changing its permissions or taking it over.
constexpr DWORD kTargetRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;
// Above the target, adding folders is fine (every user may do so in C:\Windows\Temp), since
// a folder that someone else made is itself checked. What must stay with trusted accounts
// is renaming or deleting what is inside, deleting the folder itself, and taking it over.
constexpr DWORD kParentRights = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;

// A security descriptor holds at most a 64 KiB DACL and an owner SID.
constexpr size_t kSecurityBufferBytes = 65536 + 1024;

alignas(8) unsigned char private_acl[1024];
SECURITY_DESCRIPTOR private_descriptor;
SECURITY_ATTRIBUTES private_attributes;
// An elevated launcher's lock file: SYSTEM and Administrators alone, not even read for
// the user, whose unelevated programs could otherwise hold its locks.
alignas(8) unsigned char locks_acl[512];
SECURITY_DESCRIPTOR locks_descriptor;
SECURITY_ATTRIBUTES locks_attributes;

alignas(8) unsigned char security_buffer[kSecurityBufferBytes];
// The target as a full path, once the check has run; the walk's working copy.
wchar_t checked_target[kPathBufferUnits];
// The folder that keeps_owners probes, and where it makes its probe file.
wchar_t probed_folder[kPathBufferUnits];
wchar_t probe_path[kPathBufferUnits];
// The walk's working path: the target cut back to the folder of one level, or the full
// path of a folder that unpacking found.
wchar_t walk_path[kPathBufferUnits];
// How much of the target's full path a walk found there and accepted: that folder and
// every folder above it. No other account can rename, delete or replace them after that
// (the walk refused any such right), so finding one again needs no second walk. On every
// start that finds its folder in place, this halves the security reads.
size_t accepted_length = 0;

// SYSTEM, Administrators and TrustedInstaller, and the current user unless the launcher
// is elevated: then the user's unelevated programs are what the folders must keep out.
bool is_trusted(const void* sid) {
  PSID user = token_user_sid();
  return (!elevated_launcher && user != nullptr && same_sid(sid, user)) || same_sid(sid, &kSystemSid) ||
         same_sid(sid, &kAdministratorsSid) || same_sid(sid, &kTrustedInstallerSid);
}

// A protected descriptor (nothing of a parent's permissions is inherited) of `acl` with
// the entries given, each inherited by everything made inside; owned by Administrators
// for an elevated launcher, by the token's default owner otherwise.
struct AccessEntry {
  PSID account;
  DWORD rights;
};
SECURITY_ATTRIBUTES* protected_security(SECURITY_ATTRIBUTES& attributes, SECURITY_DESCRIPTOR& descriptor, ACL* acl,
                                        DWORD acl_bytes, std::initializer_list<AccessEntry> entries) {
  if (!NT_SUCCESS(RtlCreateAcl(acl, acl_bytes, ACL_REVISION))) return nullptr;
  for (const AccessEntry& entry : entries) {
    if (entry.account == nullptr ||
        !NT_SUCCESS(RtlAddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, entry.rights,
                                             entry.account))) {
      return nullptr;
    }
  }
  if (!NT_SUCCESS(RtlCreateSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) ||
      !NT_SUCCESS(RtlSetDaclSecurityDescriptor(&descriptor, TRUE, acl, FALSE)) ||
      !NT_SUCCESS(RtlSetControlSecurityDescriptor(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) ||
      (elevated_launcher &&
       !NT_SUCCESS(RtlSetOwnerSecurityDescriptor(&descriptor, fixed_sid(kAdministratorsSid), FALSE)))) {
    return nullptr;
  }
  attributes = {sizeof attributes, &descriptor, FALSE};
  return &attributes;
}

// Whether the file system of the folder open on `folder` keeps the owner a file is given:
// a probe file made there with Administrators as owner, read back through its own handle,
// and gone when it is closed. Never asked of a remote volume, whose server decides what it
// shows; a folder whose path cannot be read, or that takes no file, is taken to keep them.
bool keeps_owners(HANDLE folder) {
  DWORD length = GetFinalPathNameByHandleW(folder, probed_folder, kPathBufferUnits, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= kPathBufferUnits) return true;
  // "\\?\C:\..." for a local drive, "\\?\UNC\..." for a share.
  const wchar_t* path = wcsncmp(probed_folder, L"\\\\?\\", 4) == 0 ? probed_folder + 4 : probed_folder;
  const wchar_t drive_root[] = {path[0], L':', L'\\', L'\0'};
  if (path[0] == L'\0' || path[1] != L':' || GetDriveTypeW(drive_root) == DRIVE_REMOTE) return true;
  WideBuffer probe = empty_buffer(probe_path, kPathBufferUnits);
  bounded_append(probe, probed_folder);
  bounded_append(probe, L"\\.onefile-owner-probe-");
  wchar_t number[16];
  swprintf(number, 16, L"%lu", GetCurrentProcessId());
  bounded_append(probe, number);
  HANDLE file = CreateFileW(probe_path, READ_CONTROL | DELETE, 0, private_directory_security(), CREATE_NEW,
                            FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  // A folder that takes no file cannot show what it keeps; it is taken to keep owners.
  if (file == INVALID_HANDLE_VALUE) return true;
  ULONG bytes;
  PSID owner = nullptr;
  BOOLEAN defaulted;
  bool kept = !NT_SUCCESS(NtQuerySecurityObject(file, OWNER_SECURITY_INFORMATION, security_buffer, sizeof security_buffer,
                                                &bytes)) ||
              !NT_SUCCESS(RtlGetOwnerSecurityDescriptor(security_buffer, &owner, &defaulted)) || owner == nullptr ||
              same_sid(owner, &kAdministratorsSid);
  CloseHandle(file);
  return kept;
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
    if (!NT_SUCCESS(RtlGetAce(dacl, i, &entry))) return true;
    auto* header = static_cast<ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || !is_allow_entry(header->AceType)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    DWORD mask = allowed->Mask;
    RtlMapGenericMask(&mask, &file_mapping);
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
  ULONG bytes;
  PSID owner = nullptr;
  ACL* dacl = nullptr;
  BOOLEAN defaulted, present = FALSE;
  if (NT_SUCCESS(NtQuerySecurityObject(folder, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, security_buffer,
                                       sizeof security_buffer, &bytes)) &&
      NT_SUCCESS(RtlGetOwnerSecurityDescriptor(security_buffer, &owner, &defaulted)) && owner != nullptr &&
      is_trusted(owner) && NT_SUCCESS(RtlGetDaclSecurityDescriptor(security_buffer, &present, &dacl, &defaulted)) &&
      !grants_others(present ? dacl : nullptr, rights)) {
    return true;
  }
  // A volume that keeps no ACLs (FAT) has no security to read, or shows every folder as
  // open to everyone: there is nothing another account could be kept out by. Nor is
  // there on one that keeps no owner (an elevated launcher's folders then read as its
  // user's), which only a folder that failed is probed for.
  DWORD volume_flags;
  if (GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, nullptr, &volume_flags, nullptr, 0) &&
      (volume_flags & FILE_PERSISTENT_ACLS) == 0) {
    return true;
  }
  return elevated_launcher && !keeps_owners(folder);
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
  // Made once for the launcher's elevation, which a run sets once before it is asked.
  static bool made_elevated = false;
  if (private_attributes.lpSecurityDescriptor != nullptr && made_elevated == elevated_launcher) return &private_attributes;
  made_elevated = elevated_launcher;
  PSID user = token_user_sid();
  auto* acl = reinterpret_cast<ACL*>(private_acl);
  if (elevated_launcher) {
    return protected_security(private_attributes, private_descriptor, acl, sizeof private_acl,
                              {{fixed_sid(kSystemSid), FILE_ALL_ACCESS},
                               {fixed_sid(kAdministratorsSid), FILE_ALL_ACCESS},
                               {user, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE}});
  }
  return protected_security(private_attributes, private_descriptor, acl, sizeof private_acl,
                            {{user, FILE_ALL_ACCESS},
                             {fixed_sid(kSystemSid), FILE_ALL_ACCESS},
                             {fixed_sid(kAdministratorsSid), FILE_ALL_ACCESS}});
}

SECURITY_ATTRIBUTES* lock_file_security() {
  if (!elevated_launcher) return nullptr;
  if (locks_attributes.lpSecurityDescriptor != nullptr) return &locks_attributes;
  return protected_security(locks_attributes, locks_descriptor, reinterpret_cast<ACL*>(locks_acl), sizeof locks_acl,
                            {{fixed_sid(kSystemSid), FILE_ALL_ACCESS}, {fixed_sid(kAdministratorsSid), FILE_ALL_ACCESS}});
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
