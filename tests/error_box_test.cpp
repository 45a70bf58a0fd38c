// The error box as a user meets it: a launcher that fails where nobody would read its
// message shows that message on the screen and ends with the same status; where the
// message reaches a reader, or the box is turned off, nothing is shown. This program runs
// on the display of the run's Wine desktop, and so do the launchers it starts; each run
// below has the off switch cleared, as a user's start has no switch, and the desktop's
// windows are watched for its boxes from its start to its end, so that a box that should
// not be there is seen.
#include <gtest/gtest.h>

#include <functional>

#include "base/report.h"
#include "paths/environment.h"
#include "tests/support/box_watcher.h"
#include "tests/support/packed_apps.h"
#include "tests/support/payload_kit.h"
#include "tests/support/shown_messages.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

constexpr char kMissingHeader[] = "Error, couldn't find attached data header.";
constexpr DWORD kRunLimitMs = 60000;
constexpr DWORD kReported = kReportedFailureStatus;

// A handle value that a new process never inherited: far above the handles a launcher opens.
const HANDLE kNeverInherited = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7FFFC));

struct Watched {
  RunResult run;
  std::vector<ShownBox> boxes;
};

// Runs the program with MORVIK_ONEFILE_NO_ERROR_DIALOG set to 1 when `switched_off` and
// absent otherwise, and every box it shows read and closed.
Watched run_watched(const std::wstring& program, RunOptions options, bool switched_off = false) {
  const std::wstring off_switch = widen(kNoErrorDialogVariable);
  if (switched_off) {
    options.set_environment[off_switch] = L"1";
  } else {
    options.unset_environment.push_back(off_switch);
  }
  on_a_display();
  Watched watched;
  options.while_running = [&](HANDLE process) { watched.boxes = watch_boxes(process, kRunLimitMs); };
  watched.run = run_program(program, options);
  return watched;
}

std::string probe_bytes() { return read_file(probe_path()); }

// A pipe whose reading end is closed: every write to the other end fails.
struct PipeWithoutReader {
  HANDLE write = nullptr;
  PipeWithoutReader() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr;
    EXPECT_TRUE(CreatePipe(&read, &write, &inherit, 0)) << GetLastError();
    CloseHandle(read);
  }
  ~PipeWithoutReader() { CloseHandle(write); }
};

// A start that fails, and what its box must show.
struct FailingStart {
  std::wstring launcher;
  RunOptions options;
  std::wstring title;  // the launcher's file name
  std::string text;    // UTF-8
};

// A launcher whose payload lacks its magic: the message goes to standard output.
FailingStart missing_header(const std::wstring& scratch) {
  FailingStart start;
  start.launcher = make_launcher("QXZ", join(scratch, L"launcher.exe"));
  start.options.without_std_handles = true;
  start.title = L"launcher.exe";
  start.text = kMissingHeader;
  return start;
}

// A launcher named, and unpacking below a folder named, with "é" and a CJK character,
// whose second file has a folder in its way: the message names it on standard error.
FailingStart blocked_file_under_non_ascii_names(const std::wstring& scratch) {
  FailingStart start;
  std::wstring temp = join(scratch, L"temp \u00e9 \u4e2d");
  std::wstring cache = join(temp, L".onefile_cache");
  CreateDirectoryW(temp.c_str(), nullptr);
  CreateDirectoryW(cache.c_str(), nullptr);
  CreateDirectoryW(join(cache, L"x.txt").c_str(), nullptr);
  start.launcher = make_launcher(build_payload({{u"probe.exe", probe_bytes()}, {u"x.txt", "x"}}),
                                 join(scratch, L"app \u00e9 \u4e2d.exe"));
  start.options = in_temp(temp);
  start.options.without_std_handles = true;
  start.title = L"app \u00e9 \u4e2d.exe";
  start.text = open_failure_text(join(cache, L"x.txt"));
  return start;
}

// Enough small files for two writer threads, two of them in a row with a folder in their
// way, so that each writer meets one: only the first in payload order is reported.
FailingStart two_writers_blocked(const std::wstring& scratch) {
  FailingStart start;
  std::wstring temp = join(scratch, L"temp");
  std::wstring cache = join(temp, L".onefile_cache");
  CreateDirectoryW(temp.c_str(), nullptr);
  CreateDirectoryW(cache.c_str(), nullptr);
  std::vector<PayloadEntry> entries = {{u"probe.exe", probe_bytes()}};
  for (int file = 0; file < 100; ++file) {
    std::string name = "f" + std::to_string(file) + ".txt";
    entries.push_back({std::u16string(name.begin(), name.end()), "small file " + name});
  }
  CreateDirectoryW(join(cache, L"f40.txt").c_str(), nullptr);
  CreateDirectoryW(join(cache, L"f41.txt").c_str(), nullptr);
  start.launcher = make_launcher(build_payload(entries), join(scratch, L"launcher.exe"));
  start.options = in_temp(temp);
  start.options.without_std_handles = true;
  start.title = L"launcher.exe";
  start.text = open_failure_text(join(cache, L"f40.txt"));
  return start;
}

TEST(ErrorBox, AFailureNobodyWouldReadIsShownInABoxAndEndsWithItsStatus) {
  PipeWithoutReader pipe;
  const struct {
    const char* what;
    std::function<FailingStart(const std::wstring&)> make;
  } cases[] = {
      {"no standard handles", missing_header},
      {"a standard output never inherited",
       [](const std::wstring& scratch) {
         FailingStart start = missing_header(scratch);
         start.options.without_std_handles = false;
         start.options.standard_output = kNeverInherited;
         return start;
       }},
      {"a standard output whose reader is gone",
       [&](const std::wstring& scratch) {
         FailingStart start = missing_header(scratch);
         start.options.without_std_handles = false;
         start.options.standard_output = pipe.write;
         return start;
       }},
      {"paths with non-ASCII characters", blocked_file_under_non_ascii_names},
      {"two writer threads that both fail", two_writers_blocked},
  };
  std::wstring scratch = scratch_directory();
  int variant = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    std::wstring folder = join(scratch, std::to_wstring(variant++));
    CreateDirectoryW(folder.c_str(), nullptr);
    FailingStart start = test.make(folder);
    Watched watched = run_watched(start.launcher, start.options);
    EXPECT_EQ(watched.run.exit_code, kReported);
    EXPECT_EQ(watched.boxes.size(), 1u);
    if (watched.boxes.empty()) continue;
    EXPECT_EQ(watched.boxes[0].title, start.title);
    EXPECT_EQ(narrow(watched.boxes[0].text), start.text);
    EXPECT_EQ(watched.run.err, "");
  }
}

TEST(ErrorBox, NoBoxWhereTheMessageIsReadOrTheBoxIsTurnedOff) {
  std::wstring scratch = scratch_directory();
  std::wstring launcher = make_launcher("QXZ", join(scratch, L"launcher.exe"));

  Watched read = run_watched(launcher, {});
  EXPECT_EQ(read.run.exit_code, kReported);
  EXPECT_EQ(read.run.out, std::string(kMissingHeader) + kLineEndShown) << "the message goes to its stream";
  EXPECT_TRUE(read.boxes.empty()) << narrow(read.boxes.front().text);

  RunOptions no_handles;
  no_handles.without_std_handles = true;
  Watched switched_off = run_watched(launcher, no_handles, true);
  EXPECT_EQ(switched_off.run.exit_code, kReported);
  EXPECT_TRUE(switched_off.boxes.empty()) << narrow(switched_off.boxes.front().text);

  // A start that does not fail shows nothing, and its child runs.
  std::wstring report = join(scratch, L"probe-report.txt");
  std::wstring good = make_launcher(build_payload({{u"probe.exe", probe_bytes()}}), join(scratch, L"good.exe"));
  RunOptions probe_options = no_handles;
  probe_options.set_environment = {{L"PROBE_REPORT", report}, {L"PROBE_EXIT_CODE", L"7"}};
  Watched started = run_watched(good, probe_options);
  EXPECT_EQ(started.run.exit_code, 7u);
  EXPECT_TRUE(file_exists(report)) << "the child ran";
  EXPECT_TRUE(started.boxes.empty()) << narrow(started.boxes.front().text);
}

// Packed as a user packs, with the default target below a folder where a file is in the
// way of the main program: the build with --error-dialog never shows nothing, the default
// build shows the message, and both end with the same status.
TEST(ErrorBox, ABuildPackedWithErrorDialogNeverShowsNoBox) {
  std::wstring scratch = scratch_directory();
  std::wstring app = make_probe_app(join(scratch, L"app"), L"probe.exe", {});
  std::wstring temp = join(scratch, L"temp");
  std::wstring target = join(temp, L"target");
  CreateDirectoryW(temp.c_str(), nullptr);
  CreateDirectoryW(target.c_str(), nullptr);
  CreateDirectoryW(join(target, L"probe.exe").c_str(), nullptr);
  const std::wstring spec = L"--target-spec \"{TEMP}\\target\"";
  std::wstring never = pack_app(app, L"probe.exe", join(scratch, L"never.exe"), spec + L" --error-dialog never");
  std::wstring by_default = pack_app(app, L"probe.exe", join(scratch, L"default.exe"), spec);

  RunOptions no_handles = in_temp(temp);
  no_handles.without_std_handles = true;
  Watched quiet = run_watched(never, no_handles);
  EXPECT_EQ(quiet.run.exit_code, kReported);
  EXPECT_TRUE(quiet.boxes.empty()) << narrow(quiet.boxes.front().text);

  Watched shown = run_watched(by_default, no_handles);
  EXPECT_EQ(shown.run.exit_code, kReported);
  ASSERT_EQ(shown.boxes.size(), 1u);
  EXPECT_EQ(shown.boxes[0].title, L"default.exe");
  EXPECT_EQ(narrow(shown.boxes[0].text), open_failure_text(join(target, L"probe.exe")));
}

}  // namespace
}  // namespace onefile::test
