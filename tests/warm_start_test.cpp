// Later starts over a filled target directory, as a user meets them: real packed
// launchers, a real child, real files.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/payload_kit.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

const std::string& probe_bytes() {
  static const std::string bytes = read_file(probe_path());
  return bytes;
}

// A job that ends whatever runs in it when the test is done with it.
class Job {
 public:
  Job() : handle_(CreateJobObjectW(nullptr, nullptr)) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(handle_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  ~Job() { CloseHandle(handle_); }
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

// An application with an empty data file, started while an earlier instance of it still
// runs and holds that file open for reading, without letting others write it.
TEST(EmptyFileMend, ASecondInstanceStartsWhileTheFirstHoldsAnEmptyFileOpen) {
  std::wstring scratch = scratch_directory();
  std::vector<PayloadEntry> entries = {{u"probe.exe", probe_bytes()}, {u"data\\empty.txt", ""}, {u"data\\full.txt", "x"}};
  std::wstring launcher = make_launcher(build_payload(entries), join(scratch, L"launcher.exe"));
  std::wstring temp = join(scratch, L"temp");
  std::wstring empty = join(join(temp, L".onefile_cache"), L"data\\empty.txt");

  Job first_instance;
  RunOptions first = in_temp(temp);
  first.job = first_instance.handle();
  std::wstring report = join(scratch, L"first-report.txt");
  first.set_environment = {{L"PROBE_HOLD", empty}, {L"PROBE_REPORT", report}, {L"PROBE_SLEEP_MS", L"120000"}};
  StartedProgram running = start_program(launcher, first);
  ASSERT_NE(wait_for_probe_report(report).pid, 0u) << "the first instance's child never ran";
  FILETIME written = last_write(empty);
  HANDLE rewrite = CreateFileW(empty.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD rewrite_error = GetLastError();
  if (rewrite != INVALID_HANDLE_VALUE) CloseHandle(rewrite);
  ASSERT_EQ(rewrite, INVALID_HANDLE_VALUE) << "the first instance does not hold the empty file";
  ASSERT_EQ(rewrite_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  RunResult second = run_program(launcher, in_temp(temp));
  EXPECT_EQ(second.exit_code, 0u) << second.out << second.err;
  EXPECT_NE(second.out.find("command_line="), std::string::npos) << second.out;
  EXPECT_EQ(second.err, "");
  FILETIME after = last_write(empty);
  EXPECT_EQ(CompareFileTime(&written, &after), 0) << "the second instance wrote the empty file again";
  TerminateJobObject(first_instance.handle(), 0xDEAD);
  finish_program(running, 60000);
}

}  // namespace
}  // namespace onefile::test
