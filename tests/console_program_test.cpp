// A packed console program as a terminal meets it. The Windows onefile-pack packs the
// console probe, so the output is a console program too. This test program is a GUI
// program with a console of its own (AllocConsole); the system's interactive command
// interpreter runs on that console as the terminal, reading the lines the test types
// into a pipe and writing to a file that every program it starts shares. (Under Wine a
// console's screen cannot be read back without a display, so the shared file stands in
// for it. And under Wine a GUI-subsystem launcher on that console gets its Ctrl+C too, so
// what tells the two apart here is the terminal's wait.)
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "child/child_process.h"
#include "paths/environment.h"
#include "tests/support/build_files.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

constexpr DWORD kExitCode = 0x1234ABCD;       // above 255: a Linux shell would see 0xCD
constexpr char kExitCodeShown[] = "305441741";  // how the interpreter shows it
constexpr DWORD kChildRunsMs = 3000;           // long enough to type the next line meanwhile
constexpr DWORD kWaitMs = 60000;
// An interpreter that does not wait for a program reads the next line at once; this is
// ample time for it to have done so.
constexpr DWORD kTerminalReadsMs = 1000;

BOOL WINAPI survive_ctrl_c(DWORD event) { return event == CTRL_C_EVENT; }

// The interactive command interpreter on this process's console, with the environment
// given, reading what `type` writes.
class Terminal {
 public:
  Terminal(const std::wstring& temp, const std::map<std::wstring, std::wstring>& environment) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&input_, &typed_, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(typed_, HANDLE_FLAG_INHERIT, 0);
    RunOptions options = in_temp(temp);
    options.set_environment = environment;
    options.standard_input = input_;
    started_ = start_program(system_file(L"cmd.exe"), options);
  }
  ~Terminal() {
    if (started_.process != nullptr) finish_program(started_, 0);
    CloseHandle(typed_);
    CloseHandle(input_);
  }

  // One line at a time: the interpreter loses lines that reach its pipe together.
  void type(const std::wstring& line) {
    std::string bytes = narrow(line) + "\r\n";
    DWORD written = 0;
    WriteFile(typed_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }

  std::string output() const { return read_file(started_.out_path); }

  // The rest of the line that follows `marker` in the output, once the line is complete;
  // nullopt when it did not come within kWaitMs.
  std::optional<std::string> line_after(const std::string& marker) const {
    for (ULONGLONG start = GetTickCount64(); GetTickCount64() - start < kWaitMs; Sleep(20)) {
      std::string text = output();
      size_t at = text.find(marker);
      size_t end = at == std::string::npos ? at : text.find("\r\n", at);
      if (end != std::string::npos) return text.substr(at + marker.size(), end - at - marker.size());
    }
    return std::nullopt;
  }

  RunResult exit() {
    type(L"exit");
    return finish_program(started_, kWaitMs);
  }

 private:
  HANDLE input_ = nullptr, typed_ = nullptr;
  StartedProgram started_;
};

// The packed program's two processes, found through the report of its child; a failed
// test leaves neither running.
struct Processes {
  HANDLE launcher = nullptr, child = nullptr;
  ~Processes() {
    for (HANDLE process : {child, launcher}) {
      if (process == nullptr) continue;
      TerminateProcess(process, 0xDEAD);
      CloseHandle(process);
    }
  }
};

class ConsoleProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    ASSERT_TRUE(SetConsoleCtrlHandler(survive_ctrl_c, TRUE));
  }

  void SetUp() override {
    scratch_ = scratch_directory();
    temp_ = join(scratch_, L"temp");
    report_ = join(scratch_, L"probe-report.txt");
  }

  std::wstring pack() {
    std::wstring app = join(scratch_, L"app");
    CreateDirectoryW(app.c_str(), nullptr);
    write_file(join(app, L"probe.exe"), read_file(probe_path()));
    std::wstring output = join(scratch_, L"packed.exe");
    RunOptions options;
    options.arguments = L"\"" + app + L"\" --main probe.exe -o \"" + output + L"\" --quiet";
    RunResult packing = run_program(built_file(kWindowsPacker), options);
    EXPECT_EQ(packing.exit_code, 0u) << packing.err;
    return output;
  }

  // Waits for the child's report, then opens the child and its launcher.
  void open_processes(Processes& processes) {
    ProbeReport report = wait_for_probe_report(report_);
    ASSERT_NE(report.pid, 0u) << "the packed program's child never reported";
    DWORD launcher_id = std::stoul(report.morvik[widen(kParentIdVariable)]);
    DWORD access = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE;
    processes.launcher = OpenProcess(access, FALSE, launcher_id);
    processes.child = OpenProcess(access, FALSE, report.pid);
    ASSERT_NE(processes.launcher, nullptr) << GetLastError();
    ASSERT_NE(processes.child, nullptr) << GetLastError();
    report_argv_ = report.argv;
  }

  static bool running(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

  static DWORD exit_code(HANDLE process) {
    DWORD code = 0xDEADBEEF;
    GetExitCodeProcess(process, &code);
    return code;
  }

  std::wstring scratch_, temp_, report_;
  std::vector<std::wstring> report_argv_;
};

TEST_F(ConsoleProgram, TheTerminalWaitsForItSharesItsOutputAndSeesItsExitCode) {
  std::wstring packed = pack();
  Terminal terminal(temp_, {{L"PROBE_REPORT", report_},
                            {L"PROBE_STDOUT", L"written by the child\r\n"},
                            {L"PROBE_SLEEP_MS", std::to_wstring(kChildRunsMs)},
                            {L"PROBE_EXIT_CODE", std::to_wstring(kExitCode)}});
  terminal.type(L"\"" + packed + L"\" \"first argument\" second");
  Processes processes;
  ASSERT_NO_FATAL_FAILURE(open_processes(processes));
  terminal.type(L"echo exit code %errorlevel%");
  ASSERT_TRUE(running(processes.child)) << "the child ended before the next line was typed: the case did not happen";

  std::optional<std::string> shown = terminal.line_after("exit code ");
  ASSERT_TRUE(shown.has_value()) << terminal.output();
  EXPECT_EQ(*shown, kExitCodeShown) << "the terminal did not wait for the program, or lost its exit code";
  std::string output = terminal.output();
  size_t child_text = output.find("written by the child\r\n");
  EXPECT_NE(child_text, std::string::npos) << output;
  EXPECT_LT(child_text, output.find("exit code ")) << "the child wrote after the terminal went on:\n" << output;

  ASSERT_EQ(WaitForSingleObject(processes.launcher, kWaitMs), WAIT_OBJECT_0);
  EXPECT_EQ(exit_code(processes.launcher), kExitCode);
  ASSERT_EQ(report_argv_.size(), 3u);
  EXPECT_EQ(report_argv_[1], L"first argument");
  EXPECT_EQ(report_argv_[2], L"second");
  EXPECT_FALSE(terminal.exit().timed_out);
}

// Ctrl+C on the terminal's console reaches the launcher while the terminal waits for it: a
// child that ignores it gets the grace period, then the launcher ends it. (Wine's
// interpreter itself ends on Ctrl+C, where Windows' goes on with the next line, so the
// test follows the terminal no further.)
TEST_F(ConsoleProgram, CtrlCOnTheTerminalReachesTheLauncherWhileTheTerminalWaits) {
  std::wstring packed = pack();
  Terminal terminal(temp_, {{L"PROBE_REPORT", report_},
                            {L"PROBE_SLEEP_MS", std::to_wstring(kWaitMs)},
                            {L"PROBE_EXIT_CODE", std::to_wstring(kExitCode)},
                            {L"PROBE_IGNORE_CTRL_C", L"1"}});
  terminal.type(L"\"" + packed + L"\"");
  Processes processes;
  ASSERT_NO_FATAL_FAILURE(open_processes(processes));
  terminal.type(L"echo typed ahead");
  Sleep(kTerminalReadsMs);
  ASSERT_EQ(terminal.output().find("typed ahead"), std::string::npos)
      << "the terminal did not wait for the program:\n" << terminal.output();

  ULONGLONG sent_at = GetTickCount64();
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  ASSERT_EQ(WaitForSingleObject(processes.launcher, kWaitMs), WAIT_OBJECT_0);
  ULONGLONG ended_after_ms = GetTickCount64() - sent_at;
  bool child_ended = WaitForSingleObject(processes.child, 0) == WAIT_OBJECT_0;
  if (!child_ended) TerminateProcess(processes.child, 0xDEAD);

  EXPECT_TRUE(child_ended);
  EXPECT_EQ(exit_code(processes.child), 0u) << "the child was not ended by the launcher";
  EXPECT_GE(ended_after_ms, kGracePeriodMs - 1000) << "the child did not get the grace period";
  // Wine ends a process whose handlers all return FALSE with 0, Windows with STATUS_CONTROL_C_EXIT.
  DWORD launcher_code = exit_code(processes.launcher);
  EXPECT_TRUE(launcher_code == 0 || launcher_code == 0xC000013A) << launcher_code;
}

}  // namespace
}  // namespace onefile::test
