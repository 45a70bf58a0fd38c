// A real Ctrl+C on a console that the test shares with the launcher and its child. This
// test program is a GUI program with a console of its own, made with AllocConsole; the
// launcher is started in the same process group, so the event reaches it, its child and
// this program.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "child/child_process.h"
#include "tests/support/payload_kit.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

BOOL WINAPI survive_ctrl_c(DWORD event) { return event == CTRL_C_EVENT; }

TEST(ConsoleEvent, CtrlCGivesARunningChildTheGracePeriodThenTerminatesIt) {
  ASSERT_TRUE(AllocConsole()) << GetLastError();
  ASSERT_TRUE(SetConsoleCtrlHandler(survive_ctrl_c, TRUE));
  std::wstring scratch = scratch_directory();
  std::wstring report = join(scratch, L"probe-report.txt");
  std::wstring launcher =
      make_launcher(build_payload({{u"probe.exe", read_file(probe_path())}}), join(scratch, L"launcher.exe"));

  HANDLE child = nullptr;
  ULONGLONG sent_at = 0;
  RunOptions run_options;
  run_options.set_environment = {{L"PROBE_REPORT", report},
                                 {L"PROBE_SLEEP_MS", L"60000"},
                                 {L"PROBE_EXIT_CODE", L"42"},
                                 {L"PROBE_IGNORE_CTRL_C", L"1"}};
  run_options.while_running = [&](HANDLE) {
    DWORD child_id = wait_for_probe_report(report).pid;
    child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, child_id);
    sent_at = GetTickCount64();
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  };
  RunResult run = run_program(launcher, run_options);
  ULONGLONG ended_after_ms = GetTickCount64() - sent_at;
  ASSERT_NE(child, nullptr);
  bool child_ended = WaitForSingleObject(child, 0) == WAIT_OBJECT_0;
  if (!child_ended) TerminateProcess(child, 0xDEAD);
  DWORD child_code = 0xDEADBEEF;
  GetExitCodeProcess(child, &child_code);
  CloseHandle(child);

  EXPECT_FALSE(run.timed_out);
  EXPECT_TRUE(child_ended);
  EXPECT_EQ(child_code, 0u) << "the child was not terminated by the launcher";
  // Wine ends a process whose handlers all return FALSE with 0, Windows with STATUS_CONTROL_C_EXIT.
  EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 0xC000013A) << run.exit_code;
  EXPECT_GE(ended_after_ms, kGracePeriodMs - 1000) << "the child did not get the grace period";
}

}  // namespace
}  // namespace onefile::test
