// Files that another program holds for a moment, as users' machines have them: a real
// launcher under Wine meets a file that the holder program keeps open, as an antivirus or
// an indexer does, and waits the hold out, or fails as it always did once the bound has
// passed. What cannot be held for a moment fails at once.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/brief_holds.h"
#include "base/report.h"
#include "packer/payload_writing/entry_index_writer.h"
#include "tests/support/build_files.h"
#include "tests/support/payload_kit.h"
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
    std::string payload = build_payload({{u"probe.exe", probe_bytes()}, {u"data.txt", content}});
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

TEST(BriefHold, AFileHeldFor30SecondsFailsAsBeforeOnceTheBoundHasPassed) {
  Bench bench;
  Hold hold(bench, bench.data, kLongHoldMs, L"exclusive");
  TimedRun timed = run_during(bench, hold);
  ASSERT_TRUE(timed.held_at_start) << "the hold had ended before the launcher started";
  EXPECT_TRUE(timed.held_at_end) << "the hold ended while the launcher ran";
  EXPECT_EQ(timed.run.exit_code, static_cast<DWORD>(kReportedFailureStatus));
  EXPECT_EQ(timed.run.out, "");
  EXPECT_EQ(timed.run.err, open_failure_shown(bench.data));
  EXPECT_GE(timed.elapsed_ms, kHoldWaitPerCallMs - kTimerTickMs) << "failed before the bound had passed";
  EXPECT_LT(timed.elapsed_ms, kHoldWaitPerCallMs + kRunAroundTheWaitMs) << "waited far past the bound";
  hold.end();
  EXPECT_EQ(read_file(bench.data), kOlderContent);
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

TEST(BriefHold, AChildHeldFor30SecondsFailsAsBeforeOnceTheBoundHasPassed) {
  Bench bench;
  Hold hold(bench, bench.probe, kLongHoldMs, L"writing");
  TimedRun timed = run_during(bench, hold);
  ASSERT_TRUE(timed.held_at_start) << "the hold had ended before the launcher started";
  EXPECT_TRUE(timed.held_at_end) << "the hold ended while the launcher ran";
  EXPECT_EQ(timed.run.exit_code, static_cast<DWORD>(kReportedFailureStatus));
  EXPECT_EQ(timed.run.out, "");
  EXPECT_EQ(timed.run.err, "Error, couldn't launch child ([Error 32] " + system_text(ERROR_SHARING_VIOLATION) + ")\r\n");
  EXPECT_GE(timed.elapsed_ms, kHoldWaitPerCallMs - kTimerTickMs) << "failed before the bound had passed";
  EXPECT_LT(timed.elapsed_ms, kHoldWaitPerCallMs + kRunAroundTheWaitMs) << "waited far past the bound";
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
    ASSERT_EQ(run_program(bench.launcher, in_temp(bench.temp)).exit_code, 0u) << "the first start";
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

// A file that no hold explains fails as it always did, without waiting for the bound.
void expect_failure_at_once(const Bench& bench) {
  ULONGLONG start = GetTickCount64();
  RunResult run = run_program(bench.launcher, in_temp(bench.temp));
  ULONGLONG elapsed_ms = GetTickCount64() - start;
  EXPECT_EQ(run.exit_code, static_cast<DWORD>(kReportedFailureStatus));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, open_failure_shown(bench.data));
  EXPECT_LT(elapsed_ms, kHoldWaitPerCallMs) << "the launcher waited for a hold";
}

TEST(BriefHold, ADirectoryWhereTheFileShouldBeFailsAtOnce) {
  Bench bench;
  ASSERT_TRUE(DeleteFileW(bench.data.c_str()));
  ASSERT_TRUE(CreateDirectoryW(bench.data.c_str(), nullptr));
  expect_failure_at_once(bench);
  EXPECT_NE(GetFileAttributesW(bench.data.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

// Wine runs Windows programs as the Linux user that started it; its /proc entry says which.
bool running_as_root() {
  std::string status = read_file(L"Z:\\proc\\self\\status");
  size_t uid = status.find("\nUid:\t");
  return uid != std::string::npos && status.compare(uid + 6, 2, "0\t") == 0;
}

TEST(BriefHold, AReadOnlyFileFailsAtOnce) {
  if (running_as_root()) {
    GTEST_SKIP() << "running as root, for whom Wine ignores the read-only attribute: the open for writing would "
                    "succeed, so the case cannot happen; run the suite as another user to see it";
  }
  Bench bench;
  ASSERT_TRUE(SetFileAttributesW(bench.data.c_str(), FILE_ATTRIBUTE_READONLY));
  expect_failure_at_once(bench);
  EXPECT_EQ(read_file(bench.data), kOlderContent);
  SetFileAttributesW(bench.data.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace onefile::test
