// A real launcher meets target folders that other accounts could change: folders it makes
// are private, and a target that another account could write into, or replace or rename
// through a folder above it, is refused before anything is written or any child starts.
// Wine shows a folder's Unix owner and mode as its security; the open and foreign folders
// come from the Linux side (tests/support/foreign_folders.sh).
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

#include <set>

#include "base/report.h"
#include "tests/support/accounts.h"
#include "tests/support/build_files.h"
#include "tests/support/payload_kit.h"
#include "tests/support/shown_messages.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

constexpr wchar_t kEveryone[] = L"S-1-1-0";
constexpr wchar_t kSystem[] = L"S-1-5-18";
constexpr wchar_t kAdministrators[] = L"S-1-5-32-544";

struct FolderSecurity {
  std::wstring owner;
  std::set<std::wstring> granted;  // accounts that an allow entry on the folder itself names
};

// Read back with the system's own call, as any program would see the folder.
FolderSecurity security_of(const std::wstring& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD status = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &descriptor);
  EXPECT_EQ(status, 0u) << narrow(path);
  FolderSecurity security;
  if (status != 0) return security;
  security.owner = sid_text(owner);
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* entry;
    GetAce(dacl, i, &entry);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && (allowed->Header.AceFlags & INHERIT_ONLY_ACE) == 0) {
      security.granted.insert(sid_text(&allowed->SidStart));
    }
  }
  LocalFree(descriptor);
  return security;
}

std::string probe_payload() {
  return build_payload({{u"probe.exe", read_file(probe_path())}, {u"data\\sub\\file.txt", "content"}});
}

// The user's own private folders are accepted: a second run uses what the first made.
TEST(TargetSecurity, FoldersTheLauncherMakesGrantNobodyElseAnythingAndServeTheNextRun) {
  std::wstring scratch = scratch_directory();
  std::wstring temp = join(scratch, L"temp");
  std::wstring launcher = make_launcher(probe_payload(), join(scratch, L"launcher.exe"));
  for (const char* run_name : {"first run", "second run"}) {
    SCOPED_TRACE(run_name);
    RunResult run = run_program(launcher, in_temp(temp));
    ASSERT_EQ(run.exit_code, 0u) << run.out << run.err;
    EXPECT_EQ(parse_probe_report(run.out).module, join(temp, L".onefile_cache\\probe.exe"));
  }

  // The folder above was made with the default security, which lets Everyone read it:
  // the read-back sees an account beyond the user when there is one.
  EXPECT_EQ(security_of(temp).granted.count(kEveryone), 1u);
  std::wstring user = current_user_sid();
  std::wstring cache = join(temp, L".onefile_cache");
  for (const std::wstring& folder : {cache, join(cache, L"data"), join(cache, L"data\\sub")}) {
    SCOPED_TRACE(narrow(folder));
    FolderSecurity security = security_of(folder);
    EXPECT_EQ(security.owner, user);
    EXPECT_EQ(security.granted.count(user), 1u);
    for (const std::wstring& account : security.granted) {
      EXPECT_TRUE(account == user || account == kSystem || account == kAdministrators) << narrow(account);
    }
  }
}

TEST(TargetSecurity, FoldersOtherAccountsCouldChangeAreRefusedBeforeAnythingIsWritten) {
  std::wstring folders = built_file(kForeignFolders);
  std::wstring launcher = make_launcher(probe_payload(), join(scratch_directory(), L"launcher.exe"));
  struct Case {
    const wchar_t* temp;     // below the foreign folders
    const wchar_t* refused;  // the folder the message names, below the foreign folders
    const wchar_t* marker;   // a case that needs this file, which the fixture made only when it could
  };
  const Case cases[] = {
      {L"open-target\\temp", L"open-target\\temp\\.onefile_cache", nullptr},
      {L"foreign-target\\temp", L"foreign-target\\temp\\.onefile_cache", L"foreign-owner"},
      {L"open-parent\\temp", L"open-parent\\temp", nullptr},
      {L"open-parent-private\\temp", L"open-parent-private\\temp", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.temp));
    if (c.marker != nullptr && !file_exists(join(folders, c.marker))) {
      ADD_FAILURE() << "the fixture could not make " << narrow(c.marker) << ": changing a folder's owner needs root";
      continue;
    }
    std::wstring temp = join(folders, c.temp);
    RunResult run = run_program(launcher, in_temp(temp));
    EXPECT_EQ(run.exit_code, static_cast<DWORD>(kReportedFailureStatus));
    EXPECT_EQ(run.out, "") << "the probe child reports on standard output";
    EXPECT_EQ(run.err, open_failure_shown(join(folders, c.refused)));
    EXPECT_EQ(list_tree(temp), std::vector<std::wstring>{});
    EXPECT_FALSE(file_exists(join(temp, L".onefile_cache\\data")));
  }
}

// Launchers before the check made their folders with the default security: owned by the
// user, readable by others, writable by no one else. Such a cache is used as it is.
TEST(TargetSecurity, ACacheAnEarlierLauncherMadeIsReused) {
  std::wstring scratch = scratch_directory();
  std::wstring temp = join(scratch, L"temp");
  std::wstring cache = join(temp, L".onefile_cache");
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(cache.c_str(), nullptr));
  for (const wchar_t* folder : {L"data", L"data\\sub"}) ASSERT_TRUE(CreateDirectoryW(join(cache, folder).c_str(), nullptr));
  write_file(join(cache, L"probe.exe"), read_file(probe_path()));
  write_file(join(cache, L"data\\sub\\file.txt"), "content");
  EXPECT_EQ(security_of(cache).granted.count(kEveryone), 1u) << "a folder others may read";

  // Held without write sharing: a launcher that rewrote the file would fail to open it.
  HANDLE held = CreateFileW(join(cache, L"probe.exe").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::wstring launcher = make_launcher(probe_payload(), join(scratch, L"launcher.exe"));
  RunResult run = run_program(launcher, in_temp(temp));
  CloseHandle(held);
  EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
  EXPECT_EQ(parse_probe_report(run.out).module, join(cache, L"probe.exe"));
}

}  // namespace
}  // namespace onefile::test
