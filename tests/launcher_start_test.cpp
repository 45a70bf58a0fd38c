// How a launcher starts: the target directory, the payload's magic, and the messages and
// exit statuses of the checks that come before anything is written.
#include <gtest/gtest.h>

#include "base/report.h"
#include "tests/support/build_files.h"
#include "tests/support/payload_kit.h"
#include "tests/support/shown_messages.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

// The line end is part of the text because the captured output is compared whole, so a missing or
// extra byte fails the test.
constexpr char kMissingHeader[] = "Error, couldn't find attached data header.\r\n";

// The stub runs with nothing appended to it. The target folder is also checked by name, so that
// the test does not rest on the listing of the temporary folder alone.
TEST(LauncherStart, StubWithoutPayloadReportsMissingHeaderAndTouchesNothing) {
  std::wstring scratch = scratch_directory();
  std::wstring temp = join(scratch, L"temp");
  RunResult run = run_program(stub_path(), in_temp(temp));
  EXPECT_EQ(run.exit_code, static_cast<DWORD>(kReportedFailureStatus));
  EXPECT_EQ(run.out, kMissingHeader);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(list_tree(temp).empty());
  EXPECT_FALSE(file_exists(join(temp, L".onefile_cache")));
}

// With no handles there is no output to compare, so the exit status is the only evidence.
TEST(LauncherStart, FailureWithoutStandardHandlesStillEndsWithItsStatus) {
  scratch_directory();
  RunOptions run_options;
  run_options.without_std_handles = true;
  RunResult run = run_program(stub_path(), run_options);
  EXPECT_EQ(run.exit_code, static_cast<DWORD>(kReportedFailureStatus));
  // The second run covers the other status, from a failure whose message would go to standard
  // error instead of standard output.
  RunOptions stopped_options;
  stopped_options.without_std_handles = true;
  RunResult stopped = run_program(built_file(kUnknownSpecLauncher), stopped_options);
  EXPECT_EQ(stopped.exit_code, static_cast<DWORD>(kAbnormalStopStatus));
}

TEST(LauncherStart, PayloadWithoutItsMagicReportsMissingHeader) {
  // Near misses of QFZ: nothing at all, its first one or two bytes, one wrong letter at each
  // position, and the right letters in lower case.
  const std::string payloads[] = {
      "", "Q", "QF", std::string("XFZ") + "\x28\xb5\x2f\xfd", "QXZ", "QFX", "qfz",
  };
  std::wstring scratch = scratch_directory();
  int variant = 0;
  for (const std::string& payload : payloads) {
    SCOPED_TRACE("payload bytes: " + payload);
    std::wstring temp = join(scratch, L"temp" + std::to_wstring(variant));
    // The number goes up only here, after the folder above has used it, so payload "Q" gets both
    // temp1 and launcher1.exe.
    std::wstring launcher = make_launcher(payload, join(scratch, L"launcher" + std::to_wstring(variant++) + L".exe"));
    RunResult run = run_program(launcher, in_temp(temp));
    EXPECT_EQ(run.exit_code, static_cast<DWORD>(kReportedFailureStatus));
    EXPECT_EQ(run.out, kMissingHeader);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(list_tree(temp).empty());
  }
}

// The boundary case: three bytes are enough for the header test, but no frame follows them, so the
// message changes from the missing header to the decode failure.
TEST(LauncherStart, ExactlyTheMagicPassesTheHeaderTestAndFailsToDecode) {
  std::wstring scratch = scratch_directory();
  std::wstring launcher = make_launcher("QFZ", join(scratch, L"launcher.exe"));
  RunResult run = run_program(launcher);
  EXPECT_EQ(run.exit_code, static_cast<DWORD>(kReportedFailureStatus));
  EXPECT_EQ(run.out, kDecodeFailureShown);
  EXPECT_EQ(run.err, "");
}

// Were the payload looked at first, the run without one would end with the missing header message
// on standard output and the other status.
TEST(LauncherStart, UnexpandableSpecIsReportedBeforeAMissingPayload) {
  std::wstring scratch = scratch_directory();
  RunResult without_payload = run_program(built_file(kUnknownSpecLauncher));
  EXPECT_EQ(without_payload.exit_code, static_cast<DWORD>(kAbnormalStopStatus));
  EXPECT_EQ(without_payload.out, "");
  EXPECT_EQ(without_payload.err, "Error, couldn't runtime expand spec '{NOPE}\\x'.\r\n");

  // This payload is well formed, which leaves the spec as the only reason to stop.
  std::string payload = build_payload({{u"a.txt", "abc"}});
  std::wstring launcher = make_launcher(payload, join(scratch, L"launcher.exe"), built_file(kUnknownSpecLauncher));
  RunResult with_payload = run_program(launcher);
  EXPECT_EQ(with_payload.exit_code, static_cast<DWORD>(kAbnormalStopStatus));
  EXPECT_EQ(with_payload.out, "");
  EXPECT_EQ(with_payload.err, "Error, couldn't runtime expand spec '{NOPE}\\x'.\r\n");
  EXPECT_TRUE(list_tree(join(scratch, L"temp")).empty());
}

}  // namespace
}  // namespace onefile::test
