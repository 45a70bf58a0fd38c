// The target check against security that Wine cannot show: owners such as TrustedInstaller,
// DACLs with inherit-only, deny and generic entries, a parent that lets others add folders
// but not delete them, and volumes that keep no ACLs. This test program answers the
// security and volume queries itself for chosen levels of a real folder chain; a refused
// folder ends the process, so each case runs as a death test. The security that new
// folders get is read where the launcher hands it to CreateDirectoryW.
#include "folder_security/directory_security.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "base/nt_security.h"
#include "base/process_state.h"
#include "base/report.h"
#include "unpacking/directories.h"
#include "tests/support/accounts.h"
#include "tests/support/import_replacement.h"
#include "tests/support/launcher_state.h"
#include "tests/support/shown_messages.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kStatusBufferTooSmall = static_cast<NTSTATUS>(0xC0000023);

constexpr wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// What the security query answers for each level of the walk, target first; levels past
// the list get the real answer. "fail:N" fails with the status N; "null-dacl:OWNER" is a
// NULL DACL, which the SDDL converter of Wine turns into an empty one; "%U" in a text
// stands for the current user's SID.
std::vector<std::wstring> answers;
size_t security_queries = 0;
bool volume_keeps_acls = true;
decltype(&NtQuerySecurityObject) system_security;

NTSTATUS NTAPI answered_security(HANDLE handle, SECURITY_INFORMATION wanted, PSECURITY_DESCRIPTOR buffer,
                                 ULONG capacity, ULONG* needed) {
  size_t query = security_queries++;
  if (query >= answers.size()) return system_security(handle, wanted, buffer, capacity, needed);
  std::wstring answer = answers[query];
  if (answer.rfind(L"fail:", 0) == 0) return static_cast<NTSTATUS>(std::stoul(answer.substr(5), nullptr, 0));
  for (size_t at = answer.find(L"%U"); at != std::wstring::npos; at = answer.find(L"%U")) {
    answer.replace(at, 2, current_user_sid());
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (answer.rfind(L"null-dacl:", 0) == 0) {
    PSID owner = nullptr;
    ConvertStringSidToSidW(answer.substr(10).c_str(), &owner);
    SECURITY_DESCRIPTOR absolute;
    InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorOwner(&absolute, owner, FALSE);
    SetSecurityDescriptorDacl(&absolute, TRUE, nullptr, FALSE);
    DWORD length = 0;
    MakeSelfRelativeSD(&absolute, nullptr, &length);
    descriptor = LocalAlloc(LMEM_FIXED, length);
    MakeSelfRelativeSD(&absolute, descriptor, &length);
    LocalFree(owner);
  } else if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(answer.c_str(), SDDL_REVISION_1, &descriptor,
                                                                   nullptr)) {
    ADD_FAILURE() << "not a security descriptor: " << narrow(answer);
    return kStatusInvalidParameter;
  }
  DWORD length = GetSecurityDescriptorLength(descriptor);
  *needed = length;
  bool fits = length <= capacity;
  if (fits) memcpy(buffer, descriptor, length);
  LocalFree(descriptor);
  return fits ? 0 : kStatusBufferTooSmall;
}

BOOL WINAPI answered_volume(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD flags, LPWSTR, DWORD) {
  *flags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK | (volume_keeps_acls ? FILE_PERSISTENT_ACLS : 0);
  return TRUE;
}

// Runs in every test, so also in the process that runs a death test's statement.
void answer_for_the_system(std::vector<std::wstring> level_answers, bool keeps_acls) {
  if (system_security == nullptr) {
    system_security = reinterpret_cast<decltype(system_security)>(
        replace_import("ntdll.dll", "NtQuerySecurityObject", reinterpret_cast<void*>(&answered_security)));
    replace_import("KERNEL32.dll", "GetVolumeInformationByHandleW", reinterpret_cast<void*>(&answered_volume));
  }
  answers = std::move(level_answers);
  security_queries = 0;
  volume_keeps_acls = keeps_acls;
}

// gtest's own regular expressions on Windows: punctuation is escaped with a backslash.
std::string literal(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    if (std::string("\\.^$*+?()[]{}|").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

enum class Outcome { kAccepted, kTargetRefused, kParentRefused };

struct Case {
  const char* what;
  std::vector<std::wstring> answers;  // target, then parent
  bool keeps_acls;
  Outcome outcome;
};

std::wstring ti(const std::wstring& rest) { return L"O:" + std::wstring(kTrustedInstaller) + rest; }

TEST(DirectorySecurityDeathTest, TargetAndParentsAreJudgedByOwnerAndByWhatTheyGrantOthers) {
  // The folder above C:\Windows\Temp on Windows 10 and 11, and C:\ itself: others may add
  // folders, and hold further rights only on what is made inside later.
  const std::wstring windows_temp = L"O:SYD:(A;OICIIO;GA;;;CO)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;CI;0x100026;;;BU)";
  const std::wstring volume_root = ti(L"D:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"
                                     L"(A;OICIIO;SDGXGWGR;;;AU)(A;;0x100004;;;AU)");
  const Case cases[] = {
      {"private, owned by the user", {L"O:%UD:P(A;OICI;FA;;;%U)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"}, true, Outcome::kAccepted},
      {"owned by TrustedInstaller", {ti(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)")}, true, Outcome::kAccepted},
      {"owned by SYSTEM, an empty DACL", {L"O:SYD:"}, true, Outcome::kAccepted},
      {"others may only read", {L"O:%UD:(A;;FA;;;%U)(A;;0x1200a9;;;WD)"}, true, Outcome::kAccepted},
      {"others hold rights only on what is made inside later", {L"O:%UD:(A;;FA;;;%U)(A;OICIIO;FA;;;WD)"}, true,
       Outcome::kAccepted},
      {"owned by another account", {L"O:BUD:P(A;OICI;FA;;;%U)"}, true, Outcome::kTargetRefused},
      {"a NULL DACL", {L"null-dacl:%U"}, true, Outcome::kTargetRefused},
      {"others may add a folder", {L"O:%UD:(A;;FA;;;%U)(A;;0x100024;;;BU)"}, true, Outcome::kTargetRefused},
      {"others may add a file", {L"O:%UD:(A;;0x100022;;;AU)"}, true, Outcome::kTargetRefused},
      {"others hold generic write", {L"O:%UD:(A;;GW;;;AU)"}, true, Outcome::kTargetRefused},
      {"others may change the permissions", {L"O:%UD:(A;;WD;;;WD)"}, true, Outcome::kTargetRefused},
      {"a deny entry does not offset an allow entry", {L"O:%UD:(D;;FA;;;WD)(A;;FA;;;WD)"}, true,
       Outcome::kTargetRefused},
      {"security that cannot be read", {L"fail:0xC0000022"}, true, Outcome::kTargetRefused},
      {"no ACLs on the volume: no security to read", {L"fail:0xC00000BB"}, false, Outcome::kAccepted},
      {"no ACLs on the volume: open to everyone", {L"null-dacl:S-1-1-0"}, false, Outcome::kAccepted},
      {"a parent like C:\\Windows\\Temp", {L"", windows_temp}, true, Outcome::kAccepted},
      {"a parent like the volume root", {L"", volume_root}, true, Outcome::kAccepted},
      {"a parent where others may add folders to the target's level",
       {L"", L"O:SYD:(A;;FA;;;SY)(A;;0x100026;;;WD)"}, true, Outcome::kAccepted},
      {"a parent where others may delete what is inside", {L"", L"O:SYD:(A;;FA;;;SY)(A;;0x100040;;;BU)"}, true,
       Outcome::kParentRefused},
      {"a parent that others may delete", {L"", L"O:SYD:(A;;SD;;;AU)"}, true, Outcome::kParentRefused},
      {"a parent that others may take over", {L"", L"O:SYD:(A;;WO;;;WD)"}, true, Outcome::kParentRefused},
      {"a parent owned by another account", {L"", L"O:BUD:(A;;FA;;;SY)"}, true, Outcome::kParentRefused},
      {"a parent whose security cannot be read", {L"", L"fail:0xC0000010"}, true, Outcome::kParentRefused},
  };
  std::wstring scratch = scratch_directory();
  std::wstring target = join(scratch, L"target");
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::wstring> level_answers = c.answers;
    // An empty answer for the target is the real one, of a folder this test made.
    if (level_answers[0].empty()) level_answers[0] = L"O:%UD:P(A;;FA;;;%U)";
    answer_for_the_system(level_answers, c.keeps_acls);
    start_unpacking(target);
    switch (c.outcome) {
      case Outcome::kAccepted:
        EXPECT_EXIT((check_target_directory(), exit(0)), testing::ExitedWithCode(0), "^$");
        break;
      case Outcome::kTargetRefused:
        EXPECT_EXIT(check_target_directory(), testing::ExitedWithCode(kReportedFailureStatus),
                    "^" + literal(open_failure_text(target)));
        break;
      case Outcome::kParentRefused:
        EXPECT_EXIT(check_target_directory(), testing::ExitedWithCode(kReportedFailureStatus),
                    "^" + literal(open_failure_text(scratch)));
        break;
    }
  }
}

// An elevated launcher trusts no folder that its user's unelevated programs could change:
// the user's own folder is refused like another account's, unless the volume keeps no
// owner (the probe file, made with Administrators as owner, reads back with another).
// Each answer list: the target's security, then the probe file's when the target failed.
TEST(DirectorySecurityDeathTest, AnElevatedLauncherTrustsOnlyAdministratorsSystemAndTrustedInstaller) {
  const std::wstring made_elevated = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;%U)";
  const struct {
    const char* what;
    std::vector<std::wstring> answers;
    bool accepted;
  } cases[] = {
      {"made by an elevated launcher", {made_elevated}, true},
      {"owned by TrustedInstaller", {ti(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)")}, true},
      {"owned by the user, where owners stick", {L"O:%UD:P(A;OICI;FA;;;%U)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", L"O:BAD:"},
       false},
      {"owned by Administrators, writable by the user", {L"O:BAD:(A;;FA;;;BA)(A;;0x100026;;;%U)", L"O:BAD:"}, false},
      {"owned by the user, on a volume that keeps no owner", {L"O:%UD:P(A;OICI;FA;;;%U)", L"O:%UD:"}, true},
      {"writable by the user, on a volume that keeps no owner", {L"O:%UD:(A;;FA;;;%U)", L"O:%UD:"}, true},
  };
  std::wstring scratch = scratch_directory();
  // A folder as a standard user could make before the first elevated start.
  std::wstring target = join(join(scratch, L".onefile_cache"), L"app-0123456789abcdef");
  ASSERT_TRUE(create_parent_directories(join(target, L"x").c_str()));
  elevated_launcher = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The folders above the target give their real answers: under Wine, the user's,
    // accepted once the probe finds that owners do not stick.
    answer_for_the_system(c.answers, true);
    start_unpacking(target);
    if (c.accepted) {
      EXPECT_EXIT((check_target_directory(), exit(0)), testing::ExitedWithCode(0), "^$");
    } else {
      EXPECT_EXIT(check_target_directory(), testing::ExitedWithCode(kReportedFailureStatus),
                  "^" + literal(open_failure_text(target)));
    }
  }
  elevated_launcher = false;
}

// A folder that another account makes between the check, which found it missing, and the
// launcher's own CreateDirectoryW is checked when CreateDirectoryW finds it there.
TEST(DirectorySecurityDeathTest, ATargetSomeoneElseMakesAfterTheCheckIsCheckedWhenFound) {
  std::wstring scratch = scratch_directory();
  std::wstring target = join(scratch, L"target");
  answer_for_the_system({}, true);
  start_unpacking(target);
  check_target_directory();
  ASSERT_EQ(security_queries, 3u) << "the scratch folder, its folder and the drive root; the target is missing";
  // Made now, owned by another account.
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  answer_for_the_system({L"O:BUD:(A;;FA;;;BU)"}, true);
  EXPECT_EXIT(create_parent_directories(join(target, L"probe.exe").c_str()),
              testing::ExitedWithCode(kReportedFailureStatus),
              "^" + literal(open_failure_text(target)));
  answer_for_the_system({}, true);
  EXPECT_TRUE(create_parent_directories(join(target, L"probe.exe").c_str())) << "the user's own folder is used";
}

// A start that finds its folder in place reads each folder's security once: finding the
// target again while unpacking needs no second walk, since no other account could have
// replaced a folder the walk accepted. A folder below the target is the launcher's own.
TEST(DirectorySecurity, AFolderTheWalkAcceptedIsNotReadAgainWhenFound) {
  std::wstring scratch = scratch_directory();
  std::wstring target = join(scratch, L"target");
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  answer_for_the_system({}, true);
  start_unpacking(target);
  check_target_directory();
  ASSERT_EQ(security_queries, 4u) << "the target, the scratch folder, its folder and the drive root";
  ASSERT_TRUE(create_parent_directories(join(target, L"probe.exe").c_str()));
  ASSERT_TRUE(create_parent_directories(join(scratch, L"beside.txt").c_str()));
  EXPECT_EQ(security_queries, 4u) << "the target and its parents were read again";
}

// What CreateDirectoryW is handed: a protected DACL of three full-control entries that
// everything made inside inherits.
SECURITY_ATTRIBUTES* handed = nullptr;
decltype(&CreateDirectoryW) system_create_directory;
BOOL WINAPI recording_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
  handed = attributes;
  return system_create_directory(path, attributes);
}

TEST(DirectorySecurity, NewFoldersGetAProtectedDaclForTheUserSystemAndAdministrators) {
  std::wstring scratch = scratch_directory();
  start_unpacking(scratch);
  ScopedImportReplacement replaced("KERNEL32.dll", "CreateDirectoryW", reinterpret_cast<void*>(&recording_create_directory));
  system_create_directory = replaced.original<decltype(system_create_directory)>();
  ASSERT_TRUE(create_directory(join(scratch, L"new").c_str()));
  ASSERT_NE(handed, nullptr);
  ASSERT_NE(handed->lpSecurityDescriptor, nullptr);

  SECURITY_DESCRIPTOR_CONTROL control;
  DWORD revision;
  ASSERT_TRUE(GetSecurityDescriptorControl(handed->lpSecurityDescriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "nothing of the parent's permissions is inherited";
  BOOL present, defaulted;
  PACL dacl;
  ASSERT_TRUE(GetSecurityDescriptorDacl(handed->lpSecurityDescriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr);
  std::vector<std::wstring> accounts;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry;
    ASSERT_TRUE(GetAce(dacl, i, &entry));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(allowed->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
    accounts.push_back(sid_text(&allowed->SidStart));
  }
  EXPECT_EQ(accounts, (std::vector<std::wstring>{current_user_sid(), L"S-1-5-18", L"S-1-5-32-544"}));
}

// An elevated launcher's folders: owned by Administrators, full control for SYSTEM and
// Administrators, read and execute alone for the user, protected and inherited inside.
TEST(DirectorySecurity, AnElevatedLaunchersFoldersAreOwnedByAdministratorsAndOnlyReadableByTheUser) {
  std::wstring scratch = scratch_directory();
  start_unpacking(scratch);
  elevated_launcher = true;
  ScopedImportReplacement replaced("KERNEL32.dll", "CreateDirectoryW", reinterpret_cast<void*>(&recording_create_directory));
  system_create_directory = replaced.original<decltype(system_create_directory)>();
  handed = nullptr;
  bool made = create_directory(join(scratch, L"elevated").c_str());
  elevated_launcher = false;
  ASSERT_TRUE(made);
  ASSERT_NE(handed, nullptr);
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      handed->lpSecurityDescriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
      nullptr));
  std::wstring sddl = text;
  LocalFree(text);
  EXPECT_EQ(sddl, L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;" + current_user_sid() + L")");
}

}  // namespace
}  // namespace onefile::test
