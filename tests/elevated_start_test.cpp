// A program that asks for elevation runs, when elevated, from folders that only
// administrators can change: {TEMP} is the system's temporary folder. Under Wine every
// process is elevated, so a build whose settings ask for elevation shows it end to end,
// beside an ordinary build; the token's answer goes through the import seam for a
// standard user's start.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/nt_security.h"
#include "format/build_settings.h"
#include "launcher/main_sequence.h"
#include "packer/pe/target_spec_stamp.h"
#include "tests/support/import_replacement.h"
#include "tests/support/payload_kit.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

std::wstring windows_temp() {
  wchar_t windows[MAX_PATH];
  UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  return std::wstring(windows, length) + L"\\Temp";
}

// A launcher of the probe and a data file whose record holds `spec` and `level`.
std::wstring launcher_asking_for(ExecutionLevel level, const std::u16string& spec, const std::wstring& output) {
  std::string stub = read_file(stub_path());
  BuildSettings settings;
  settings.execution_level = level;
  stamp_target_spec(stub, spec, settings);
  std::wstring stamped = output + L".stub.exe";
  write_file(stamped, stub);
  return make_launcher(build_payload({{u"probe.exe", read_file(probe_path())}, {u"data\\file.txt", "content"}}),
                       output, stamped);
}

TEST(ElevatedStart, AnElevatedBuildUnpacksBelowTheSystemsTemporaryFolderAndAnOrdinaryOneInTheUsers) {
  std::wstring scratch = scratch_directory();
  std::wstring user_temp = join(scratch, L"temp");
  // Outside the bench's own folders: a name of this run's own, removed afterwards.
  std::wstring name = L"onefile-elevated-test-" + std::to_wstring(GetCurrentProcessId());
  std::u16string spec = u"{TEMP}\\" + std::u16string(name.begin(), name.end());
  const struct {
    ExecutionLevel level;
    std::wstring expected_parent;
  } cases[] = {
      {ExecutionLevel::kRequireAdministrator, windows_temp()},
      {ExecutionLevel::kHighestAvailable, windows_temp()},
      {ExecutionLevel::kAsInvoker, user_temp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    std::wstring launcher = launcher_asking_for(c.level, spec, join(scratch, L"app.exe"));
    RunResult run = run_program(launcher, in_temp(user_temp));
    std::wstring unpacked = join(join(c.expected_parent, name), L"data\\file.txt");
    bool found = file_exists(unpacked);
    std::wstring elsewhere = join(join(c.expected_parent == user_temp ? windows_temp() : user_temp, name), L"data");
    bool found_elsewhere = file_exists(elsewhere);
    remove_tree(join(windows_temp(), name));
    remove_tree(join(user_temp, name));
    EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
    EXPECT_TRUE(found) << narrow(unpacked);
    EXPECT_FALSE(found_elsewhere) << narrow(elsewhere);
  }
}

// The token's elevation as the seam answers it.
DWORD answered_elevation = 1;
decltype(&NtQueryInformationToken) system_token_information;
NTSTATUS NTAPI answered_token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind, void* buffer, ULONG capacity,
                                          ULONG* needed) {
  if (kind != TokenElevation) return system_token_information(token, kind, buffer, capacity, needed);
  static_cast<TOKEN_ELEVATION*>(buffer)->TokenIsElevated = answered_elevation;
  *needed = sizeof(TOKEN_ELEVATION);
  return 0;
}

TEST(ElevatedStart, OnlyABuildThatAsksForElevationAndGotItIsAnElevatedLauncher) {
  ScopedImportReplacement replaced("ntdll.dll", "NtQueryInformationToken",
                                   reinterpret_cast<void*>(&answered_token_information));
  system_token_information = replaced.original<decltype(system_token_information)>();
  const struct {
    ExecutionLevel level;
    DWORD token_elevated;
    bool elevated_launcher;
  } cases[] = {
      {ExecutionLevel::kRequireAdministrator, 1, true},
      {ExecutionLevel::kHighestAvailable, 1, true},
      // A standard user's start of a program that asks for the highest level available.
      {ExecutionLevel::kHighestAvailable, 0, false},
      // Started from an elevated console, without asking.
      {ExecutionLevel::kAsInvoker, 1, false},
      {ExecutionLevel::kAsInvoker, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level) * 10 + static_cast<int>(c.token_elevated));
    answered_elevation = c.token_elevated;
    BuildSettings settings;
    settings.execution_level = c.level;
    EXPECT_EQ(is_elevated_launcher(settings), c.elevated_launcher);
  }
}

}  // namespace
}  // namespace onefile::test
