// Where a real launcher unpacks: its target-directory spec expanded at run time, seen
// through the probe child it starts from there.
#include <gtest/gtest.h>

#include "base/report.h"
#include "tests/support/build_files.h"
#include "tests/support/payload_kit.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

constexpr wchar_t kParentVariable[] = L"MORVIK_ONEFILE_PARENT";
constexpr wchar_t kStartVariable[] = L"MORVIK_ONEFILE_START";

// With the probe as the only entry, the module path it reports shows which folder the launcher
// unpacked into.
std::string probe_payload() { return build_payload({{u"probe.exe", read_file(probe_path())}}); }

// Joins the two halves of the system time, counted in 100-nanosecond intervals, so that it
// compares directly with the start time the child reports.
long long now_in_intervals() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (static_cast<long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

TEST(TargetDirectory, DefaultSpecUnpacksIntoTheTemporaryFolder) {
  std::wstring scratch = scratch_directory();
  std::wstring temp = join(scratch, L"temp folder");
  std::wstring launcher = make_launcher(probe_payload(), join(scratch, L"launcher.exe"));
  RunResult run = run_program(launcher, in_temp(temp));
  ASSERT_EQ(run.exit_code, 0u) << run.out << run.err;
  EXPECT_EQ(parse_probe_report(run.out).module, join(temp, L".onefile_cache\\probe.exe"));
}

// "{PROGRAM_BASE}-{PID}-{TIME}": the launcher's path without ".exe", the id of the
// launcher that started it (its own when none did), and the start time, which the child
// then finds in its environment.
TEST(TargetDirectory, SpecOfProgramParentAndTimeIsExpandedByTheLauncher) {
  std::wstring scratch = scratch_directory();
  std::wstring folder = join(scratch, L"Long Folder Name With Spaces");
  CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring launcher = make_launcher(probe_payload(), join(folder, L"Sample App.exe"), built_file(kProgramSpecLauncher));

  // Readings on both sides of the run bound the start time, whose exact value the test cannot
  // know.
  long long before = now_in_intervals();
  RunOptions own_options;
  // Both variables are removed so that values inherited from the test's own surroundings cannot
  // replace the launcher's own id and time.
  own_options.unset_environment = {kParentVariable, kStartVariable};
  RunResult own = run_program(launcher, own_options);
  long long after = now_in_intervals();
  ASSERT_EQ(own.exit_code, 0u) << own.out << own.err;
  ProbeReport report = parse_probe_report(own.out);
  std::wstring launcher_id = report.morvik[kParentVariable];
  std::wstring start = report.morvik[kStartVariable];
  ASSERT_FALSE(launcher_id.empty());
  // An empty start has to end the test here, because std::stoll below throws on it.
  ASSERT_FALSE(start.empty());
  // With id 1234 and start 133500000000000000, the folder would be "Sample
  // App-1234-133500000000000000", beside the launcher.
  EXPECT_EQ(report.module, join(folder, L"Sample App-" + launcher_id + L"-" + start + L"\\probe.exe"));
  // std::stoll alone would accept a sign in front or other text after the digits.
  EXPECT_EQ(start.find_first_not_of(L"0123456789"), std::wstring::npos) << narrow(start);
  EXPECT_GE(std::stoll(start), before);
  EXPECT_LE(std::stoll(start), after);
  EXPECT_EQ(report.morvik[L"MORVIK_ONEFILE_DIRECTORY"], short_form(folder));

  RunOptions inherited_options;
  // Both values show that the text goes into the path as it stands: 0640 would lose its zero if
  // printed again as a number, and the backslash in the start value makes "7" a folder inside
  // "Sample App-0640-run".
  inherited_options.set_environment = {{kParentVariable, L"0640"}, {kStartVariable, L"run\\7"}};
  RunResult inherited = run_program(launcher, inherited_options);
  ASSERT_EQ(inherited.exit_code, 0u) << inherited.out << inherited.err;
  report = parse_probe_report(inherited.out);
  EXPECT_EQ(report.module, join(folder, L"Sample App-0640-run\\7\\probe.exe"));
  EXPECT_EQ(report.morvik[kStartVariable], L"run\\7");
  // The inherited start is handed on to the child unchanged, but the parent id is not.
  EXPECT_NE(report.morvik[kParentVariable], L"0640");
}

TEST(TargetDirectory, ParentIdThatIsNotANumberStopsBeforeAnythingIsWritten) {
  std::wstring scratch = scratch_directory();
  std::wstring launcher = make_launcher(probe_payload(), join(scratch, L"launcher.exe"), built_file(kProgramSpecLauncher));
  RunOptions run_options;
  // The value begins with digits, so a reader that stopped at the first other character would take
  // it as 64.
  run_options.set_environment = {{kParentVariable, L"64a"}};
  RunResult run = run_program(launcher, run_options);
  EXPECT_EQ(run.exit_code, static_cast<DWORD>(kAbnormalStopStatus));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  // This spec puts the target beside the launcher, so a listing of the scratch folder would show
  // an unpacked probe.
  for (const std::wstring& file : list_tree(scratch)) {
    EXPECT_EQ(file.find(L"probe"), std::wstring::npos) << narrow(file);
  }
}

}  // namespace
}  // namespace onefile::test
