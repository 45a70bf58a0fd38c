// Running the child end to end: a launcher that carries the probe as its first entry,
// started under Wine the way a user starts it. What the probe reports is what any child
// of the launcher sees: its arguments, directory, environment, handles and exit code.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/report.h"
#include "tests/support/payload_kit.h"
#include "tests/support/quoting_cases.h"
#include "tests/support/system_text.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

// Built on the first call and kept for the rest of the program, so the tests share one payload and
// read the probe from disk once. The probe has to come first, because the launcher starts the
// first entry as its child; the second entry lies in a subfolder, so unpacking has a directory to
// make as well.
const std::string& probe_payload() {
  static const std::string payload =
      build_payload({{u"probe.exe", read_file(probe_path())}, {u"data\\readme.txt", "read me\r\n"}});
  return payload;
}

// Puts the path together without creating anything: it is where the tests expect a launcher run
// with this scratch folder to have unpacked its entries.
std::wstring target_directory(const std::wstring& scratch) { return join(join(scratch, L"temp"), L".onefile_cache"); }

// The launch failure exactly as standard error shows it, with the system's own text for
// the code; the stream is in text mode, so every line feed arrives as CR LF.
std::string launch_failure(DWORD code) {
  // The cast to long makes the number signed, 32 bits wide on Windows: 193 is shown as 193, while
  // 0xC0000005 would be shown as -1073741819.
  return "Error, couldn't launch child ([Error " + std::to_string(static_cast<long>(code)) + "] " + system_text(code) +
         ")\r\n";
}

// The code CreateProcessW gives for this executable, asked the way the launcher asks.
DWORD creation_error(const std::wstring& executable) {
  // CreateProcessW may write into its command line, so the line needs a buffer of its own that can
  // be changed. Which program starts is decided by the first parameter of the call; this line
  // merely gives the quoted argv[0].
  std::wstring line = L"\"" + probe_path() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  if (CreateProcessW(executable.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &created)) {
    // Reached if the start succeeds against expectation: the process is waited for so that it does
    // not outlive the test, both handles are closed, and the test is marked as failed. The 0
    // returned then stands for no error code.
    WaitForSingleObject(created.hProcess, INFINITE);
    CloseHandle(created.hProcess);
    CloseHandle(created.hThread);
    ADD_FAILURE() << "CreateProcessW started " << narrow(executable);
    return 0;
  }
  // Read straight after the failed call, before another system call can replace the thread's last
  // error.
  return GetLastError();
}

// The report is filled in only if child_ran is true; otherwise it keeps its default values, so
// tests that look into it assert child_ran first.
struct ProbeRun {
  RunResult run;
  ProbeReport report;
  bool child_ran = false;
};

// Runs the launcher with the probe writing its report to a file of the scratch folder,
// so that standard output holds only what the test has the probe write there.
ProbeRun run_probe(const std::wstring& scratch, const std::wstring& launcher, RunOptions options = {}) {
  std::wstring report_path = join(scratch, L"probe-report.txt");
  // Several tests call this more than once with the same scratch folder. A report left by an
  // earlier run would make child_ran true for a launcher that started nothing.
  DeleteFileW(report_path.c_str());
  // The options came by value, so this entry joins the variables the caller has set without
  // changing the caller's own copy.
  options.set_environment[L"PROBE_REPORT"] = report_path;
  ProbeRun result;
  result.run = run_program(launcher, options);
  // The report file is the evidence that the child ran; the exit code cannot be, as the launcher
  // passes on the child's code and also has codes of its own for failures.
  result.child_ran = file_exists(report_path);
  if (result.child_ran) result.report = parse_probe_report(read_file(report_path));
  return result;
}

TEST(ChildLaunch, ChildReadsBackExactlyTheArgumentsTheLauncherReceived) {
  std::wstring scratch = scratch_directory();
  std::wstring launcher = make_launcher(probe_payload(), join(scratch, L"launcher.exe"));
  for (const QuotingCase& c : kQuotingCases) {
    SCOPED_TRACE(narrow(c.typed));
    std::vector<std::wstring> expected = c.received;
    // The table lists the arguments without a program name, while the probe reports argv[0] too,
    // which is the launcher's module path and not the path of the unpacked probe.
    expected.insert(expected.begin(), launcher);
    // The table says what the system's splitting gives the launcher.
    std::vector<std::wstring> received = split_command_line(L"launcher " + c.typed);
    // The word "launcher" merely stood in for a program name while splitting; it is replaced so
    // that the two lists can be compared whole. A wrong table row thus stops the test before a
    // launcher is blamed for it.
    received[0] = launcher;
    ASSERT_EQ(received, expected);

    RunOptions probe_options;
    probe_options.arguments = c.typed;
    ProbeRun probe = run_probe(scratch, launcher, probe_options);
    ASSERT_TRUE(probe.child_ran);
    EXPECT_EQ(probe.run.exit_code, 0u);
    EXPECT_EQ(probe.report.argv, expected);
    // Besides the split arguments, the raw line is compared, so a different quoting that splits
    // into the same arguments fails too. The module path appears without quotes here, which holds
    // as long as the scratch path has no space.
    EXPECT_EQ(probe.report.command_line, launcher + L" " + c.passed);
  }
}

// The folder name brings the space into the module path, and the launcher is started by the bare
// name "run". The child's argv[0] must still be the full path in one piece, with the typed name to
// be found in the environment variable alone.
TEST(ChildLaunch, ModulePathWithASpaceIsQuotedAndTheNameAsTypedIsKeptAside) {
  std::wstring scratch = scratch_directory();
  std::wstring folder = join(scratch, L"Demo Dir");
  CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring launcher = make_launcher(probe_payload(), join(folder, L"run.exe"));
  RunOptions probe_options;
  probe_options.program_name = L"run";
  ProbeRun probe = run_probe(scratch, launcher, probe_options);
  ASSERT_TRUE(probe.child_ran);
  EXPECT_EQ(probe.report.command_line, L"\"" + launcher + L"\"");
  EXPECT_EQ(probe.report.argv, std::vector<std::wstring>{launcher});
  EXPECT_EQ(probe.report.morvik[L"MORVIK_ORIGINAL_ARGV0"], L"run");
}

// Arguments of plain letters, one space apart, whose command line is `length` characters
// long once the launcher has put its module path first.
std::wstring arguments_for_child_line(const std::wstring& launcher, size_t length) {
  std::wstring typed;
  // One character is taken off for the space between the module path and the arguments. The length
  // must exceed the path's by at least one, or this unsigned subtraction wraps round.
  size_t room = length - launcher.size() - 1;
  for (int word = 0; typed.size() < room; ++word) {
    if (!typed.empty()) typed.push_back(L' ');
    // Words have up to 1000 letters and the last one fills what is left. For a room of 2500: 1000
    // times a, a space and 1000 times b make 2001, then a space and 498 times c reach 2500. If one
    // character is left after a full word, the space takes it and the line ends in that space. The
    // letter starts over at a after z.
    typed += std::wstring(std::min<size_t>(room - typed.size(), 1000), static_cast<wchar_t>(L'a' + word % 26));
  }
  return typed;
}

TEST(ChildLaunch, CommandLineUpToTheLimitReachesTheChildAndOneOverItStartsNothing) {
  constexpr size_t kLongestCreatableLine = 32766;  // CreateProcessW counts the NUL in 32767
  constexpr size_t kOverTheBuffer = 32768;
  std::wstring scratch = scratch_directory();
  std::wstring launcher = make_launcher(probe_payload(), join(scratch, L"launcher.exe"));

  std::wstring longest = arguments_for_child_line(launcher, kLongestCreatableLine);
  RunOptions fits_options;
  fits_options.arguments = longest;
  // A one-letter name keeps the launcher's own command line shorter than the child's, where the
  // full module path takes its place. So the too long line below can still be handed to the
  // launcher, and the limit is met when the launcher starts the child.
  fits_options.program_name = L"L";
  ProbeRun fits = run_probe(scratch, launcher, fits_options);
  ASSERT_TRUE(fits.child_ran);
  EXPECT_EQ(fits.run.exit_code, 0u);
  EXPECT_EQ(fits.report.command_line.size(), kLongestCreatableLine);
  std::vector<std::wstring> expected = split_command_line(L"L " + longest);
  expected[0] = launcher;
  EXPECT_EQ(fits.report.argv, expected);

  std::wstring too_long = arguments_for_child_line(launcher, kOverTheBuffer);
  RunOptions over_options;
  over_options.arguments = too_long;
  over_options.program_name = L"L";
  ProbeRun over = run_probe(scratch, launcher, over_options);
  // This case ends with the status of an abnormal stop and nothing on either stream, unlike the
  // failed starts further down, which print a message and end with kReportedFailureStatus.
  EXPECT_EQ(over.run.exit_code, static_cast<DWORD>(kAbnormalStopStatus));
  EXPECT_FALSE(over.child_ran);
  EXPECT_EQ(over.run.out, "");
  EXPECT_EQ(over.run.err, "");
  // Both runs share the target folder, so this shows that the probe is still there after the
  // failed run, not which of the runs wrote it.
  EXPECT_TRUE(file_exists(join(target_directory(scratch), L"probe.exe")));
}

TEST(ChildLaunch, ChildSharesTheLaunchersDirectoryAndEnvironmentPlusItsThreeVariables) {
  std::wstring scratch = scratch_directory();
  std::wstring folder = join(scratch, L"Sample Tools");
  std::wstring work = join(scratch, L"work dir");
  CreateDirectoryW(folder.c_str(), nullptr);
  CreateDirectoryW(work.c_str(), nullptr);
  std::wstring launcher = make_launcher(probe_payload(), join(folder, L"sample.exe"));
  RunOptions probe_options;
  probe_options.program_name = L"sample";
  probe_options.working_directory = work;
  // The parent, directory and argv0 variables start with outdated values that the launcher must
  // replace. MORVIK_ONEFILE_START and the test mark must come through unchanged, the mark with a
  // letter outside ASCII to show that no conversion loses it.
  probe_options.set_environment = {{L"MORVIK_ONEFILE_PARENT", L"1"},
                                   {L"MORVIK_ONEFILE_DIRECTORY", L"C:\\stale"},
                                   {L"MORVIK_ORIGINAL_ARGV0", L"stale"},
                                   {L"MORVIK_ONEFILE_START", L"1234"},
                                   {L"MORVIK_TEST_MARK", L"kept \u00e9"}};
  ProbeRun probe = run_probe(scratch, launcher, probe_options);
  ASSERT_TRUE(probe.child_ran);
  EXPECT_EQ(probe.report.cwd, work);
  EXPECT_EQ(probe.report.module, join(target_directory(scratch), L"probe.exe"));
  std::map<std::wstring, std::wstring> expected = {
      {L"MORVIK_ONEFILE_PARENT", std::to_wstring(probe.run.process_id)},
      {L"MORVIK_ONEFILE_DIRECTORY", short_form(folder)},
      {L"MORVIK_ORIGINAL_ARGV0", L"sample"},
      {L"MORVIK_ONEFILE_START", L"1234"},
      {L"MORVIK_TEST_MARK", L"kept \u00e9"},
      // The test bench's switch that keeps the error box off, passed on as it came.
      {L"MORVIK_ONEFILE_NO_ERROR_DIALOG", L"1"},
  };
  // The whole maps are compared, so a variable missing from the report fails the test just as an
  // additional or changed one does.
  EXPECT_EQ(probe.report.morvik, expected);
  // If the short and the long form were equal, the directory check above would pass with either,
  // so the test insists that they differ.
  EXPECT_NE(short_form(folder), folder) << "the folder has no short form to show";
}

TEST(ChildLaunch, OriginalArgv0IsTheNameAsTypedWhileTheChildGetsTheModulePath) {
  std::wstring scratch = scratch_directory();
  std::wstring launcher = make_launcher(probe_payload(), join(scratch, L"sample.exe"));
  const std::pair<std::wstring, std::wstring> names[] = {
      {L"sample", L"sample"},
      {L"sample.EXE", L"sample.EXE"},
      {L".\\sample", L".\\sample"},
      {L"\"" + launcher + L"\"", launcher},
      {L"\"odd name\"", L"odd name"},
      {L"sampl*", L"sampl*"},  // not expanded, though it names the launcher in this folder
  };
  for (const auto& [typed, argv0] : names) {
    SCOPED_TRACE(narrow(typed));
    RunOptions probe_options;
    // An argument after the name shows that the name is cut off at the right place, also where it
    // holds a space within quotes.
    probe_options.arguments = L"x";
    probe_options.program_name = typed;
    ProbeRun probe = run_probe(scratch, launcher, probe_options);
    ASSERT_TRUE(probe.child_ran);
    EXPECT_EQ(probe.report.morvik[L"MORVIK_ORIGINAL_ARGV0"], argv0);
    EXPECT_EQ(probe.report.argv, (std::vector<std::wstring>{launcher, L"x"}));
  }
}

TEST(ChildLaunch, LauncherAtADriveRootGivesTheDriveAsItsDirectory) {
  std::wstring scratch = scratch_directory();
  // The process id in the name keeps test programs that run at the same time from using the same
  // file in the shared root folder.
  std::wstring launcher = L"C:\\onefile-child-test-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  try {
    make_launcher(probe_payload(), launcher);
  } catch (const std::exception& error) {
    GTEST_SKIP() << "C:\\ is not writable here: " << error.what();
  }
  ProbeRun probe = run_probe(scratch, launcher);
  // Deleted before the first assertion, since a failing ASSERT leaves the test at once and the
  // file lies outside the scratch folder.
  DeleteFileW(launcher.c_str());
  ASSERT_TRUE(probe.child_ran);
  // The value has no trailing backslash, even for the root.
  EXPECT_EQ(probe.report.morvik[L"MORVIK_ONEFILE_DIRECTORY"], L"C:");
}

TEST(ChildLaunch, StandardOutputAndErrorReachTheFilesTheLauncherWasGiven) {
  std::wstring scratch = scratch_directory();
  std::wstring launcher = make_launcher(probe_payload(), join(scratch, L"launcher.exe"));
  RunOptions probe_options;
  probe_options.set_environment = {{L"PROBE_STDOUT", L"to standard output"}, {L"PROBE_STDERR", L"to standard error"}};
  ProbeRun probe = run_probe(scratch, launcher, probe_options);
  ASSERT_TRUE(probe.child_ran);
  EXPECT_TRUE(probe.report.has_stdin);
  EXPECT_EQ(probe.run.out, "to standard output");
  EXPECT_EQ(probe.run.err, "to standard error");
}

TEST(ChildLaunch, ExitCodePassesThroughAsAllThirtyTwoBits) {
  std::wstring scratch = scratch_directory();
  std::wstring launcher = make_launcher(probe_payload(), join(scratch, L"launcher.exe"));
  // The values tell narrower exit codes apart: cut to 8 bits, 256 would arrive as 0 and 300 as 44.
  // The last two have the top bit set, which a detour through a signed or wider type could spoil.
  for (DWORD code : {0u, 1u, 255u, 256u, 300u, 0x80000000u, 0xC0000005u}) {
    SCOPED_TRACE(code);
    RunOptions probe_options;
    probe_options.set_environment = {{L"PROBE_EXIT_CODE", std::to_wstring(code)}};
    ProbeRun probe = run_probe(scratch, launcher, probe_options);
    EXPECT_TRUE(probe.child_ran);
    EXPECT_EQ(probe.run.exit_code, code);
    EXPECT_EQ(probe.run.out, "");
    EXPECT_EQ(probe.run.err, "");
  }
}

TEST(ChildLaunch, WithoutStandardHandlesTheChildGetsNoneAndItsExitCodeStillComesThrough) {
  std::wstring scratch = scratch_directory();
  std::wstring launcher = make_launcher(probe_payload(), join(scratch, L"launcher.exe"));
  RunOptions probe_options;
  probe_options.set_environment = {{L"PROBE_EXIT_CODE", L"0x12345678"}};
  // With no standard handles there is no output to read, so the report file and the exit code are
  // what the test can go by.
  probe_options.without_std_handles = true;
  ProbeRun probe = run_probe(scratch, launcher, probe_options);
  ASSERT_TRUE(probe.child_ran);
  EXPECT_EQ(probe.run.exit_code, 0x12345678u);
  EXPECT_FALSE(probe.report.has_stdin);
  EXPECT_FALSE(probe.report.has_stdout);
  EXPECT_FALSE(probe.report.has_stderr);
}

TEST(ChildLaunch, FirstEntryThatIsNoProgramIsReportedAndTheUnpackedFilesStay) {
  std::wstring scratch = scratch_directory();
  std::string payload = build_payload({{u"app.exe", "this is no program\r\n"}, {u"lib\\data.bin", "data"}});
  std::wstring launcher = make_launcher(payload, join(scratch, L"launcher.exe"));
  RunResult run = run_program(launcher);
  std::wstring target = target_directory(scratch);
  EXPECT_EQ(run.exit_code, static_cast<DWORD>(kReportedFailureStatus));
  EXPECT_EQ(run.out, "");
  // The expected code comes from trying to start the same unpacked file here, so the test does not
  // fix a number that could differ between systems. That needs the launcher to have left the file
  // in place.
  EXPECT_EQ(run.err, launch_failure(creation_error(join(target, L"app.exe"))));
  EXPECT_EQ(list_tree(target), (std::vector<std::wstring>{L"app.exe", L"lib\\data.bin"}));
  EXPECT_EQ(read_file(join(target, L"app.exe")), "this is no program\r\n");
  EXPECT_EQ(read_file(join(target, L"lib\\data.bin")), "data");
}

TEST(ChildLaunch, PayloadWithoutEntriesHasNoChildToStart) {
  std::wstring scratch = scratch_directory();
  std::wstring launcher = make_launcher(build_payload({}), join(scratch, L"launcher.exe"));
  RunResult run = run_program(launcher);
  EXPECT_EQ(run.exit_code, static_cast<DWORD>(kReportedFailureStatus));
  EXPECT_EQ(run.out, "");
  // With no first entry there is no program path, so the expected code is the one CreateProcessW
  // gives for an empty path.
  EXPECT_EQ(run.err, launch_failure(creation_error(L"")));
  // The folder above the target is listed, so a file left anywhere beneath it would fail the test.
  EXPECT_TRUE(list_tree(join(scratch, L"temp")).empty());
}

// Memory the process has committed that no file backs: its heaps and other allocations.
size_t committed_private_bytes(HANDLE process) {
  size_t total = 0;
  MEMORY_BASIC_INFORMATION region;
  // Steps from region to region, each step starting where the region before it ends. Past the last
  // address that can be queried, VirtualQueryEx returns 0, which ends the loop.
  for (const char* at = nullptr; VirtualQueryEx(process, at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    // Reserved address space without committed memory is left out, and so are program images and
    // mapped files, whose type is not MEM_PRIVATE.
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
  }
  return total;
}

// The launcher's committed private memory, measured while its child (the probe) sleeps;
// the probe is then ended with exit code 7.
size_t launcher_memory_while_the_child_runs(const std::wstring& scratch, const std::wstring& launcher) {
  // Stays 0 if the measurement does not take place, which the calling test checks for.
  size_t bytes = 0;
  // This must be the path run_probe gives the probe. As run_probe deletes the old file before
  // starting the launcher, a second measurement cannot pick up the process id of the first child.
  std::wstring report = join(scratch, L"probe-report.txt");
  RunOptions options;
  options.set_environment = {{L"PROBE_SLEEP_MS", L"60000"}};
  options.while_running = [&](HANDLE launcher_process) {
    // Once the report is there, the child is running, so the launcher has finished unpacking the
    // probe and is waiting. The measurement has to come before the child is ended, as the launcher
    // then ends too.
    DWORD child_id = wait_for_probe_report(report).pid;
    bytes = committed_private_bytes(launcher_process);
    HANDLE child = OpenProcess(PROCESS_TERMINATE, FALSE, child_id);
    TerminateProcess(child, 7);
    CloseHandle(child);
  };
  ProbeRun probe = run_probe(scratch, launcher, options);
  // A 7 shows that the child was ended by the callback and did not sleep its time out or fail by
  // itself.
  EXPECT_EQ(probe.run.exit_code, 7u);
  return bytes;
}

// A frame fed to the compressor in two calls, so the size is not known up front and the
// frame keeps the window asked for, however small its content.
std::string frame_with_window(const std::string& bytes, int window_log) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
  // The buffer is not enlarged later, so it must hold the whole frame from the start; the extra
  // 1024 bytes leave room beyond the bound for the content.
  std::string frame(ZSTD_compressBound(bytes.size()) + 1024, '\0');
  ZSTD_outBuffer output{frame.data(), frame.size(), 0};
  ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
  ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue);
  // The return value is the number of bytes still to be flushed, so 0 means that the frame is
  // complete, with its end written.
  while (ZSTD_compressStream2(context, &output, &input, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(context);
  frame.resize(output.pos);
  return frame;
}

TEST(ChildLaunch, LauncherHoldsNoDecoderMemoryWhileTheChildRuns) {
  constexpr int kLargestWindowLog = 27;
  constexpr size_t kMiB = 1 << 20;
  std::string frame =
      frame_with_window(build_entry_list({{u"probe.exe", read_file(probe_path())}}), kLargestWindowLog);
  ZSTD_frameHeader header;
  ASSERT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
  ASSERT_EQ(header.windowSize, 1ull << kLargestWindowLog);  // the decoder needs that much to decode it

  std::wstring scratch = scratch_directory();
  // Both launchers carry the same probe and use the same scratch folder, so the window of the
  // frame is the difference that matters between the two measurements.
  std::wstring small_window = make_launcher(probe_payload(), join(scratch, L"small.exe"));
  std::wstring large_window = make_launcher(wrap_payload(frame), join(scratch, L"large.exe"));
  size_t small_bytes = launcher_memory_while_the_child_runs(scratch, small_window);
  size_t large_bytes = launcher_memory_while_the_child_runs(scratch, large_window);
  std::printf("committed private memory while the child runs: %zu KiB (small window), %zu KiB (2^27 window)\n",
              small_bytes / 1024, large_bytes / 1024);
  // A measurement of 0 means that nothing was measured, and the comparison below would then say
  // nothing about the decoder.
  EXPECT_GT(small_bytes, 0u);
  // The window alone is 2^27 bytes, or 128 MiB, so a decoder buffer still held would go far beyond
  // the margin of 16 MiB, which absorbs ordinary differences between two runs. With 5 MiB for the
  // small window, the large one may reach just under 21 MiB.
  EXPECT_LT(large_bytes, small_bytes + 16 * kMiB);
}

}  // namespace
}  // namespace onefile::test
