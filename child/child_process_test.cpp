// The console control handler against a real child: the probe, started from this process
// and recorded the way launch_child records it. The handler runs on a thread of its own,
// as the system runs it.
#include "child/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "base/bounded_copy.h"
#include "base/process_state.h"
#include "tests/support/test_bench.h"

namespace onefile {
namespace {

using test::join;
using test::probe_path;
using test::scratch_directory;

constexpr DWORD kActingEvents[] = {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT,
                                   CTRL_SHUTDOWN_EVENT};
constexpr DWORD kIgnoredEvents[] = {3, 4, 7, 0x100};

void record_child(HANDLE process) {
  AcquireSRWLockExclusive(&child_lock);
  child_process = process;
  ReleaseSRWLockExclusive(&child_lock);
}

HANDLE recorded_child() {
  AcquireSRWLockExclusive(&child_lock);
  HANDLE process = child_process;
  ReleaseSRWLockExclusive(&child_lock);
  return process;
}

// The probe's variables for the children this process starts: it sleeps, then exits with
// the code, and writes its report to `report` first, so the report tells it is running.
void set_probe_environment(DWORD sleep_ms, DWORD exit_code, const std::wstring& report) {
  DeleteFileW(report.c_str());
  SetEnvironmentVariableW(L"PROBE_SLEEP_MS", std::to_wstring(sleep_ms).c_str());
  SetEnvironmentVariableW(L"PROBE_EXIT_CODE", std::to_wstring(exit_code).c_str());
  SetEnvironmentVariableW(L"PROBE_REPORT", report.c_str());
}

void wait_for_report(const std::wstring& report) {
  ASSERT_NE(test::wait_for_probe_report(report).pid, 0u) << "the probe did not start";
}

struct Probe {
  HANDLE process = nullptr;
  std::wstring report;

  Probe(DWORD sleep_ms, DWORD exit_code) : report(join(scratch_directory(), L"report.txt")) {
    set_probe_environment(sleep_ms, exit_code, report);
    std::wstring line = L"\"" + probe_path() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(probe_path().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &created)) {
      ADD_FAILURE() << "CreateProcessW of the probe failed with " << GetLastError();
      return;
    }
    CloseHandle(created.hThread);
    process = created.hProcess;
    wait_for_report(report);
  }
  ~Probe() {
    record_child(nullptr);
    if (process == nullptr) return;
    TerminateProcess(process, 0xDEAD);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
  }
  bool running() const { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }
  DWORD exit_code() const {
    DWORD code = 0xDEADBEEF;
    GetExitCodeProcess(process, &code);
    return code;
  }
};

std::future<BOOL> handle_event_on_a_thread(DWORD event) {
  return std::async(std::launch::async, [event] { return console_ctrl_handler(event); });
}

TEST(ConsoleCtrlHandler, WithNoChildRecordedReturnsFalseAtOnce) {
  ASSERT_EQ(recorded_child(), nullptr);
  for (DWORD event : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
    SCOPED_TRACE(event);
    std::future<BOOL> handled = handle_event_on_a_thread(event);
    // Long before the grace period would run out.
    ASSERT_EQ(handled.wait_for(std::chrono::milliseconds(kGracePeriodMs / 2)), std::future_status::ready);
    EXPECT_EQ(handled.get(), FALSE);
  }
}

TEST(ConsoleCtrlHandler, IgnoresOtherEventsAndLeavesTheChildRunning) {
  Probe probe(60000, 42);
  record_child(probe.process);
  for (DWORD event : kIgnoredEvents) {
    SCOPED_TRACE(event);
    EXPECT_EQ(handle_event_on_a_thread(event).get(), FALSE);
    EXPECT_TRUE(probe.running());
  }
}

TEST(ConsoleCtrlHandler, ChildThatEndsWithinTheGracePeriodKeepsItsOwnExitCode) {
  for (DWORD event : kActingEvents) {
    SCOPED_TRACE(event);
    Probe probe(1000, 42);
    ASSERT_TRUE(probe.running());
    record_child(probe.process);
    EXPECT_EQ(handle_event_on_a_thread(event).get(), FALSE);
    // The handler waited for the child, which ended by itself; the handle stays recorded
    // and open, for the main thread to read and close.
    EXPECT_FALSE(probe.running());
    EXPECT_EQ(probe.exit_code(), 42u);
    EXPECT_EQ(recorded_child(), probe.process);
  }
}

// launch_child and the handler together: the main thread waits for the child without the
// lock, the handler gives the child the grace period, terminates it with exit code 0, and
// launch_child returns that code with the slot emptied.
TEST(ConsoleCtrlHandler, ChildStillRunningAfterTheGracePeriodIsTerminatedWithExitCodeZero) {
  std::wstring report = join(scratch_directory(), L"report.txt");
  set_probe_environment(60000, 42, report);
  bounded_copy(child_executable, kPathBufferUnits, probe_path().c_str());
  wchar_t typed_name[] = L"launcher";
  wchar_t* argv[] = {typed_name, nullptr};
  runtime_argv = argv;

  std::future<std::pair<BOOL, ULONGLONG>> handled = std::async(std::launch::async, [&report] {
    wait_for_report(report);
    ULONGLONG start = GetTickCount64();
    BOOL result = console_ctrl_handler(CTRL_C_EVENT);
    return std::make_pair(result, GetTickCount64() - start);
  });
  EXPECT_EQ(launch_child(nullptr), 0u);
  auto [result, waited_ms] = handled.get();
  EXPECT_EQ(result, FALSE);
  EXPECT_GE(waited_ms, kGracePeriodMs - 1000) << "terminated without the grace period";
  EXPECT_EQ(recorded_child(), nullptr);
}

}  // namespace
}  // namespace onefile
