// Files that another program holds for a moment, as users' machines have them: a real
// launcher under Wine meets a file that the holder program keeps open, as an antivirus or
// an indexer does, and waits the hold out; once the bound has passed, it fails with the
// message of a failed open or start. What cannot be held for a moment fails at once.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/brief_holds.h"
#include "base/report.h"
#include "launcher/main_sequence.h"
#include "packer/payload_writing/entry_index_writer.h"
#include "unpacking/unpack.h"
#include "tests/support/build_files.h"
#include "tests/support/child_scenario.h"
#include "tests/support/import_replacement.h"
#include "tests/support/payload_kit.h"
#include "tests/support/served_resources.h"
#include "tests/support/shown_messages.h"
#include "tests/support/system_text.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

constexpr DWORD kLongHoldMs = 30000;
// A hold that a launcher under Wine meets on a busy machine too, since it starts before the
// launcher does and lasts longer than the launcher takes to reach the held file, and that
// still ends well within the bound for one file.
constexpr DWORD kBriefHoldMs = 1000;
static_assert(2 * kBriefHoldMs <= kHoldWaitPerCallMs);
// The launcher's clock and the test's may disagree by a tick of the system timer.
constexpr DWORD kTimerTickMs = 16;
// More than a launcher under Wine takes to start, unpack and report on a busy machine, and
// little enough that a run that waited for the run's bound instead of the file's is caught.
constexpr DWORD kRunAroundTheWaitMs = 5000;
static_assert(kHoldWaitPerCallMs + kRunAroundTheWaitMs < kHoldWaitPerRunMs);

const std::string& probe_bytes() {
  static const std::string bytes = read_file(probe_path());
  return bytes;
}

const std::string kNewContent = "the content the payload carries";
const std::string kOlderContent = "older content";

std::string bench_payload(const std::string& content = kNewContent) {
  return build_payload({{u"probe.exe", probe_bytes()}, {u"data.txt", content}});
}

// A launcher of the probe and one data file, with a target folder that holds both files
// already: the probe as the payload has it, the data file with older content. The payload
// carries `content` as the data file's, with the entry index beside it or not.
struct Bench {
  std::wstring scratch = scratch_directory();
  std::wstring temp = join(scratch, L"temp");
  std::wstring cache = join(temp, L".onefile_cache");
  std::wstring probe = join(cache, L"probe.exe");
  std::wstring data = join(cache, L"data.txt");
  std::wstring launcher;

  explicit Bench(const std::string& content = kNewContent, bool indexed = true) {
    CreateDirectoryW(temp.c_str(), nullptr);
    CreateDirectoryW(cache.c_str(), nullptr);
    write_file(probe, probe_bytes());
    write_file(data, kOlderContent);
    std::string payload = bench_payload(content);
    launcher = make_launcher_with_index(payload, indexed ? entry_index_of_payload(payload) : std::nullopt,
                                        join(scratch, L"launcher.exe"));
  }
};

// The holder program holding `file` for `hold_ms`; started, and holding, once constructed.
class Hold {
 public:
  Hold(const Bench& bench, const std::wstring& file, DWORD hold_ms, const wchar_t* mode)
      : signal_(join(bench.scratch, L"held.signal")) {
    const std::wstring& signal = signal_;
    RunOptions options;
    options.arguments = L"\"" + file + L"\" " + std::to_wstring(hold_ms) + L" \"" + signal + L"\" " + mode;
    holder_ = start_program(built_file(kFileHolder), options);
    for (int waited = 0; !file_exists(signal) && waited < 60000; waited += 10) {
      if (!holding()) break;
      Sleep(10);
    }
    EXPECT_TRUE(file_exists(signal)) << "the holder did not take hold of " << narrow(file);
  }
  ~Hold() {
    if (holder_.process != nullptr) finish_program(holder_, 0);
  }
  /// The holder still runs, so its hold is in place: it ends right after letting go.
  bool holding() const { return WaitForSingleObject(holder_.process, 0) == WAIT_TIMEOUT; }
  /// Waits for the hold to end by itself; the holder's exit code.
  DWORD finish() { return finish_program(holder_, 60000).exit_code; }
  /// Ends the hold at once.
  void end() { finish_program(holder_, 0); }
  /// When the hold ended, on the file system's clock; once finish() has returned 0.
  FILETIME released() const { return last_write(signal_ + L".released"); }

 private:
  std::wstring signal_;
  StartedProgram holder_;
};

struct TimedRun {
  RunResult run;
  ULONGLONG elapsed_ms = 0;
  bool held_at_start = false;  // the hold was in place when the launcher had started
  bool held_at_end = false;    // and still when it had ended
};

TimedRun run_during(const Bench& bench, const Hold& hold) {
  TimedRun timed;
  ULONGLONG start = GetTickCount64();
  StartedProgram launcher = start_program(bench.launcher, in_temp(bench.temp));
  timed.held_at_start = hold.holding();
  timed.run = finish_program(launcher, 120000);
  timed.elapsed_ms = GetTickCount64() - start;
  timed.held_at_end = hold.holding();
  EXPECT_FALSE(timed.run.timed_out);
  return timed;
}

// The file holds the payload's content already, so only a reuse check that met the hold
// counts it as missing and rewrites it; the open for writing follows that check with
// nothing but the decoding of the small entry before it in between.
TEST(BriefHold, AFileHeldForAMomentIsWaitedForAndWritten) {
  Bench bench;
  write_file(bench.data, kNewContent);
  FILETIME before = last_write(bench.data);
  Hold hold(bench, bench.data, kBriefHoldMs, L"exclusive");
  TimedRun timed = run_during(bench, hold);
  ASSERT_TRUE(timed.held_at_start) << "the hold had ended before the launcher started";
  EXPECT_EQ(timed.run.exit_code, 0u) << timed.run.err;
  EXPECT_EQ(timed.run.err, "");
  EXPECT_EQ(read_file(bench.data), kNewContent);
  ASSERT_EQ(hold.finish(), 0u);
  FILETIME after = last_write(bench.data);
  EXPECT_NE(CompareFileTime(&before, &after), 0)
      << "the file was left as it was: the hold had ended before the launcher looked at it, so nothing waited";
}

// The child's program file held for writing: the reuse check reads it and leaves it in
// place, and starting it meets the hold. The data file, rewritten right before the child
// starts, is written while the hold is in place: so the start of the child met the hold.
TEST(BriefHold, AChildHeldForAMomentStartsOnceTheHoldEnds) {
  Bench bench;
  Hold hold(bench, bench.probe, kBriefHoldMs, L"writing");
  TimedRun timed = run_during(bench, hold);
  ASSERT_TRUE(timed.held_at_start) << "the hold had ended before the launcher started";
  EXPECT_EQ(timed.run.exit_code, 0u) << timed.run.err;
  EXPECT_NE(timed.run.out.find("command_line="), std::string::npos) << "the probe did not run: " << timed.run.out;
  EXPECT_EQ(timed.run.err, "");
  ASSERT_EQ(hold.finish(), 0u);
  FILETIME written = last_write(bench.data), released = hold.released();
  EXPECT_LT(CompareFileTime(&written, &released), 0)
      << "the launcher wrote its last file after the hold had ended, so starting the child did not meet it";
}

// Held longer than the bound, the data file fails its open and the child's program file
// its start, with the message either failure gives, once the bound for one file has passed.
TEST(BriefHold, AHoldOf30SecondsFailsOnceTheBoundHasPassed) {
  const struct {
    const char* what;
    std::wstring Bench::*held;
    const wchar_t* mode;
    std::string (*shown)(const Bench&);
    const std::string& data_after;  // the child's start comes after the data file is written
  } cases[] = {
      {"the data file held exclusively", &Bench::data, L"exclusive",
       [](const Bench& bench) { return open_failure_shown(bench.data); }, kOlderContent},
      {"the child's program held for writing", &Bench::probe, L"writing",
       [](const Bench&) {
         return "Error, couldn't launch child ([Error 32] " + system_text(ERROR_SHARING_VIOLATION) + ")\r\n";
       },
       kNewContent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    Hold hold(bench, bench.*c.held, kLongHoldMs, c.mode);
    TimedRun timed = run_during(bench, hold);
    ASSERT_TRUE(timed.held_at_start) << "the hold had ended before the launcher started";
    EXPECT_TRUE(timed.held_at_end) << "the hold ended while the launcher ran";
    EXPECT_EQ(timed.run.exit_code, static_cast<DWORD>(kReportedFailureStatus));
    EXPECT_EQ(timed.run.out, "");
    EXPECT_EQ(timed.run.err, c.shown(bench));
    EXPECT_GE(timed.elapsed_ms, kHoldWaitPerCallMs - kTimerTickMs) << "failed before the bound had passed";
    EXPECT_LT(timed.elapsed_ms, kHoldWaitPerCallMs + kRunAroundTheWaitMs) << "waited far past the bound";
    hold.end();
    EXPECT_EQ(read_file(bench.data), c.data_after);
  }
}

// An empty file of the application that another program holds open without any sharing,
// as a running instance holds its single-instance lock file: an empty entry is matched by
// the file's size alone, so a second start neither opens nor rewrites it and its child
// runs, with the entry index and without.
TEST(BriefHold, AnEmptyFileHeldWithoutSharingIsLeftInPlace) {
  for (bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "with the entry index" : "without an entry index");
    Bench bench("", indexed);
    // The first start finds older content in the data file, and empties it.
    RunResult first = run_program(bench.launcher, in_temp(bench.temp));
    ASSERT_EQ(first.exit_code, 0u) << "the first start: " << first.err;
    ASSERT_EQ(read_file(bench.data), "");
    FILETIME before = last_write(bench.data);
    Hold hold(bench, bench.data, kLongHoldMs, L"exclusive");
    TimedRun timed = run_during(bench, hold);
    ASSERT_TRUE(timed.held_at_start) << "the hold had ended before the launcher started";
    EXPECT_TRUE(timed.held_at_end) << "the hold ended while the launcher ran";
    EXPECT_EQ(timed.run.exit_code, 0u) << timed.run.err;
    EXPECT_NE(timed.run.out.find("command_line="), std::string::npos) << "the probe did not run: " << timed.run.out;
    EXPECT_EQ(timed.run.err, "");
    hold.end();
    FILETIME after = last_write(bench.data);
    EXPECT_EQ(CompareFileTime(&before, &after), 0) << "the empty file was written again";
  }
}

// No hold explains a directory where the file should be: the open fails without waiting
// for the bound.
TEST(BriefHold, ADirectoryWhereTheFileShouldBeFailsAtOnce) {
  Bench bench;
  ASSERT_TRUE(DeleteFileW(bench.data.c_str()));
  ASSERT_TRUE(CreateDirectoryW(bench.data.c_str(), nullptr));
  ULONGLONG start = GetTickCount64();
  RunResult run = run_program(bench.launcher, in_temp(bench.temp));
  ULONGLONG elapsed_ms = GetTickCount64() - start;
  EXPECT_EQ(run.exit_code, static_cast<DWORD>(kReportedFailureStatus));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, open_failure_shown(bench.data));
  EXPECT_LT(elapsed_ms, kHoldWaitPerCallMs) << "the launcher waited for a hold";
  EXPECT_NE(GetFileAttributesW(bench.data.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

// On Windows the launcher's open for writing (CREATE_ALWAYS, asking for no attributes)
// fails with access denied over a read-only or hidden file, for every account; under Wine,
// root's open succeeds. The launcher's code, linked into this program, meets this open
// instead, which refuses as Windows does and says so on standard output each time.
decltype(&CreateFileW) real_create_file;

HANDLE WINAPI create_file_as_windows(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                     DWORD disposition, DWORD flags, HANDLE template_file) {
  constexpr DWORD kRefusedToReplace = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  DWORD attributes = GetFileAttributesW(path);
  if (disposition == CREATE_ALWAYS && attributes != INVALID_FILE_ATTRIBUTES && (attributes & kRefusedToReplace) != 0) {
    print(L"access denied: " + std::wstring(path) + L"\n");
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return real_create_file(path, access, share, security, disposition, flags, template_file);
}

// A whole run of the launcher's code over the bench's payload, in this test program, with
// the open above.
const ChildScenario run_meeting_refusals("a run whose opens refuse as Windows does", [] {
  std::string payload = bench_payload();
  ServedResources served(payload, entry_index_of_payload(payload));
  ScopedImportReplacement opens("KERNEL32.dll", "CreateFileW", reinterpret_cast<void*>(create_file_as_windows));
  real_create_file = opens.original<decltype(&CreateFileW)>();
  int status = run_launcher(L"{TEMP}\\.onefile_cache", BuildSettings{}, kUnpackWritersByFiles);
  print(L"status " + std::to_wstring(status) + L"\n");
});

// The file with older content, so the run must write it, with an attribute that makes
// Windows refuse the open for writing: the launcher asks once and fails, as it does
// without any hold, for the bound would change nothing.
TEST(BriefHold, AReadOnlyOrHiddenFileFailsAtOnce) {
  const struct {
    const char* what;
    DWORD attribute;
  } cases[] = {{"read-only", FILE_ATTRIBUTE_READONLY}, {"hidden", FILE_ATTRIBUTE_HIDDEN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    ASSERT_TRUE(SetFileAttributesW(bench.data.c_str(), c.attribute));
    ASSERT_EQ(GetFileAttributesW(bench.data.c_str()) & c.attribute, c.attribute) << "the attribute did not stick";
    RunResult run = run_child_scenario("a run whose opens refuse as Windows does", in_temp(bench.temp));
    EXPECT_EQ(run.exit_code, static_cast<DWORD>(kReportedFailureStatus));
    EXPECT_EQ(run.out, "access denied: " + narrow(bench.data) + "\n") << "one attempt, refused";
    EXPECT_EQ(run.err, open_failure_shown(bench.data));
    SetFileAttributesW(bench.data.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(read_file(bench.data), kOlderContent);
  }
}

}  // namespace
}  // namespace onefile::test
