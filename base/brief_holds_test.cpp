// Waiting out brief holds, in-process: which failures are retried, the bound per call and
// per run, and the child's start through launch_child. The clock and the pauses are the
// test's own (the replaceable system calls), so every case is exact and none of them
// takes time.
#include "base/brief_holds.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "child/child_process.h"
#include "base/bounded_copy.h"
#include "base/process_state.h"
#include "tests/support/import_replacement.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

// The test's clock: it moves only when the code under test pauses.
ULONGLONG now_ms;
// Each requested pause in order since the last clear; its size is also the number of retries made.
std::vector<DWORD> pauses;
std::function<void()> during_pause;  // what the rest of the system does meanwhile

ULONGLONG WINAPI test_clock() { return now_ms; }

// The pause is recorded and the clock moved before the hook runs, so a hook that looks at
// `pauses.size()` already counts the pause it runs in.
void WINAPI test_pause(DWORD ms) {
  pauses.push_back(ms);
  now_ms += ms;
  if (during_pause) during_pause();
}

DWORD total(const std::vector<DWORD>& values) { return std::accumulate(values.begin(), values.end(), DWORD{0}); }

class HoldWaits : public ::testing::Test {
 protected:
  void SetUp() override {
    // The waiting uses only differences between clock readings, so the start value does not
    // matter.
    now_ms = 5000000;
    pauses.clear();
    during_pause = nullptr;
    // The code under test adds to this over all calls; left alone, earlier cases would use up the
    // run's bound for later ones.
    hold_waited_ms = 0;
  }
  // A hook may hold references to a test's locals, so it must not outlive the test.
  void TearDown() override { during_pause = nullptr; }

  // GetTickCount, which seeds the random part, stays real. Single pauses therefore differ between
  // runs, and the tests check totals and counts instead of lengths.
  ScopedImportReplacement clock_{"KERNEL32.dll", "GetTickCount64", reinterpret_cast<void*>(test_clock)};
  ScopedImportReplacement pause_{"KERNEL32.dll", "Sleep", reinterpret_cast<void*>(test_pause)};
};

// A CreateFileW that fails with the chosen code for one path, for the failures Wine cannot
// be made to give on purpose, and counts those calls; other paths reach the real one.
DWORD open_error;
std::wstring failing_path;
int open_calls;
decltype(&CreateFileW) real_open;

HANDLE WINAPI failing_open(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                           DWORD flags, HANDLE template_file) {
  // The comparison is exact, so a test must pass the same spelling to the code under test.
  // GetFileAttributesW is not replaced: after an access denied, the code looks at what really
  // stands at the path.
  if (failing_path != path) return real_open(path, access, share, security, disposition, flags, template_file);
  ++open_calls;
  SetLastError(open_error);
  return INVALID_HANDLE_VALUE;
}

class FailingOpens : public HoldWaits {
 protected:
  void SetUp() override {
    HoldWaits::SetUp();
    // Has to be set before any open of another path, since failing_open forwards those through it.
    real_open = open_.original<decltype(&CreateFileW)>();
    // Forgets the previous case's path, and the count restarts so that each case sees its own
    // attempts alone.
    failing_path.clear();
    open_calls = 0;
  }
  ScopedImportReplacement open_{"KERNEL32.dll", "CreateFileW", reinterpret_cast<void*>(failing_open)};
};

enum class Standing { nothing, file, read_only_file, hidden_file, system_file, directory };

// Puts what the case names at `path`, and checks that it stands there as asked.
void place(const std::wstring& path, Standing standing) {
  DWORD attributes = 0;
  switch (standing) {
    case Standing::nothing:
      return;
    case Standing::directory:
      ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
      ASSERT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
      return;
    case Standing::file:
      break;
    case Standing::read_only_file:
      attributes = FILE_ATTRIBUTE_READONLY;
      break;
    case Standing::hidden_file:
      attributes = FILE_ATTRIBUTE_HIDDEN;
      break;
    case Standing::system_file:
      attributes = FILE_ATTRIBUTE_SYSTEM;
      break;
  }
  // The content goes in before the attribute, because a read-only file would refuse the write.
  write_file(path, "older content");
  if (attributes == 0) return;
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes));
  // A file system that dropped the attribute would leave a plain file, whose access denied is
  // waited out, and the case would then fail for a misleading reason.
  ASSERT_EQ(GetFileAttributesW(path.c_str()) & attributes, attributes) << "the attribute did not stick";
}

// What stands at the path decides only for access denied; the other codes are judged by
// themselves. A failure that is waited out never ends here, so the call runs to its full bound.
TEST_F(FailingOpens, OnlyHoldsAreWaitedOutAndEveryOtherFailureIsGivenBackAtOnce) {
  const struct {
    const char* what;
    DWORD error;
    Standing standing;
    bool waited_out;
  } cases[] = {
      {"a sharing violation", ERROR_SHARING_VIOLATION, Standing::file, true},
      {"a lock violation", ERROR_LOCK_VIOLATION, Standing::file, true},
      {"access denied on a plain file", ERROR_ACCESS_DENIED, Standing::file, true},
      {"access denied on a read-only file", ERROR_ACCESS_DENIED, Standing::read_only_file, false},
      {"access denied on a hidden file", ERROR_ACCESS_DENIED, Standing::hidden_file, false},
      {"access denied on a system file", ERROR_ACCESS_DENIED, Standing::system_file, false},
      {"access denied on a directory", ERROR_ACCESS_DENIED, Standing::directory, false},
      {"access denied where nothing stands", ERROR_ACCESS_DENIED, Standing::nothing, false},
      {"a missing folder", ERROR_PATH_NOT_FOUND, Standing::nothing, false},
      {"a full disk", ERROR_DISK_FULL, Standing::file, false},
  };
  std::wstring scratch = scratch_directory();
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Runs again for each case, as the clock, the pauses and the run's total must start afresh for
    // the exact sums below.
    SetUp();
    // A name of its own per case keeps a read-only file or directory from an earlier one out of
    // the way.
    std::wstring path = join(scratch, L"file" + std::to_wstring(index++));
    place(path, c.standing);
    failing_path = path;
    open_error = c.error;
    HANDLE opened = open_for_writing(path.c_str());
    // Read before the first expectation, since other system calls could overwrite it.
    DWORD error = GetLastError();
    EXPECT_EQ(opened, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, c.error) << "the code of the last attempt";
    if (c.waited_out) {
      // Exact despite the random parts: pauses run 1, 2 to 3, 4 to 7 and so on, and the last is
      // cut to what is left of the 2000 ms.
      EXPECT_EQ(total(pauses), kHoldWaitPerCallMs);
      EXPECT_EQ(open_calls, static_cast<int>(pauses.size()) + 1) << "one attempt before each pause and one after";
      EXPECT_EQ(hold_waited_ms, kHoldWaitPerCallMs);
    } else {
      EXPECT_EQ(open_calls, 1);
      EXPECT_TRUE(pauses.empty());
      EXPECT_EQ(hold_waited_ms, 0u);
    }
  }
}

TEST_F(FailingOpens, TheRunWaitsNoLongerThanItsBoundInAll) {
  open_error = ERROR_SHARING_VIOLATION;
  std::wstring path = join(scratch_directory(), L"held");
  failing_path = path;
  std::vector<DWORD> waited_per_call;
  // No SetUp between the calls, so the run's total carries over: five calls of 2000 ms reach
  // 10000, and the sixth makes one attempt without a pause.
  for (int call = 0; call < 6; ++call) {
    pauses.clear();
    EXPECT_EQ(open_for_writing(path.c_str()), INVALID_HANDLE_VALUE);
    waited_per_call.push_back(total(pauses));
  }
  EXPECT_EQ(waited_per_call, (std::vector<DWORD>{2000, 2000, 2000, 2000, 2000, 0}));
  EXPECT_EQ(hold_waited_ms, kHoldWaitPerRunMs);

  // What the run has left cuts a call's wait short.
  hold_waited_ms = kHoldWaitPerRunMs - 300;
  pauses.clear();
  open_for_writing(path.c_str());
  // With 9700 ms used, the 300 left to the run is less than the call's own 2000, so the pauses
  // grow as usual until the last is clipped to end at 300.
  EXPECT_EQ(total(pauses), 300u);
}

TEST_F(HoldWaits, AFileHeldByAnotherOpenIsWrittenOnceTheHoldEnds) {
  std::wstring path = join(scratch_directory(), L"held.txt");
  write_file(path, "older content");
  // Share mode 0 refuses every other open, so the real CreateFileW gives a genuine sharing
  // violation.
  HANDLE held = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  during_pause = [&] {
    // Equality closes the handle exactly once. It happens within the third pause, so the fourth
    // attempt succeeds.
    if (pauses.size() == 3) CloseHandle(held);
  };
  HANDLE opened = open_for_writing(path.c_str());
  ASSERT_NE(opened, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(opened, "new", 3, &written, nullptr));
  // Must come before read_file: the handle shares writing only, so an open for reading would be
  // refused while it stands.
  CloseHandle(opened);
  EXPECT_EQ(pauses.size(), 3u) << "the hold was met, and waited out as soon as it ended";
  EXPECT_EQ(read_file(path), "new");
  EXPECT_EQ(hold_waited_ms, total(pauses));
}

// CreateProcessW failing with the chosen code for its first `failures` calls, then passing
// them on to the real one.
DWORD create_error;
// `create_calls` counts the calls passed on as well as the failed ones.
int create_failures, create_calls;
decltype(&CreateProcessW) real_create_process;

BOOL WINAPI failing_create_process(LPCWSTR application, LPWSTR line, LPSECURITY_ATTRIBUTES process,
                                   LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment,
                                   LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION created) {
  // The count before this call is compared: with `create_failures` 2, calls 0 and 1 fail and the
  // third goes through, leaving `create_calls` at 3.
  if (create_calls++ < create_failures) {
    SetLastError(create_error);
    return FALSE;
  }
  return real_create_process(application, line, process, thread, inherit, flags, environment, directory, startup,
                             created);
}

// SetUp resets the call count but not the error or the number of failures, which each case sets
// after it.
class FailingStarts : public HoldWaits {
 protected:
  void SetUp() override {
    HoldWaits::SetUp();
    real_create_process = create_.original<decltype(&CreateProcessW)>();
    create_calls = 0;
  }
  ScopedImportReplacement create_{"KERNEL32.dll", "CreateProcessW", reinterpret_cast<void*>(failing_create_process)};
};

TEST_F(FailingStarts, TheChildStartsOnceASharingViolationOrWinesInternalErrorPasses) {
  SetEnvironmentVariableW(L"PROBE_EXIT_CODE", L"42");
  SetEnvironmentVariableW(L"PROBE_REPORT", join(scratch_directory(), L"report.txt").c_str());
  // The program path and the arguments reach launch_child through process-wide state, so both are
  // set before the call.
  bounded_copy(child_executable, kPathBufferUnits, probe_path().c_str());
  wchar_t typed_name[] = L"launcher";
  wchar_t* argv[] = {typed_name, nullptr};
  runtime_argv = argv;
  for (DWORD error : {ERROR_SHARING_VIOLATION, ERROR_INTERNAL_ERROR}) {
    SCOPED_TRACE(error);
    SetUp();
    create_error = error;
    create_failures = 2;
    // The exit code asked for above comes back only if the third attempt really started the probe.
    EXPECT_EQ(launch_child(nullptr), 42u) << "the probe ran";
    EXPECT_EQ(create_calls, 3);
    EXPECT_EQ(pauses.size(), 2u);
  }
  // Later children would otherwise inherit both variables.
  SetEnvironmentVariableW(L"PROBE_EXIT_CODE", nullptr);
  SetEnvironmentVariableW(L"PROBE_REPORT", nullptr);
}

// Unlike the open for writing, a start refused with access denied is never retried, whatever the
// file's attributes.
TEST_F(FailingStarts, OnlyASharingViolationOrAnInternalErrorIsWaitedOut) {
  const struct {
    const char* what;
    DWORD error;
    DWORD waited_ms;
  } cases[] = {
      {"a sharing violation that lasts", ERROR_SHARING_VIOLATION, kHoldWaitPerCallMs},
      {"an internal error that lasts", ERROR_INTERNAL_ERROR, kHoldWaitPerCallMs},
      {"access denied", ERROR_ACCESS_DENIED, 0},
      {"no such file", ERROR_FILE_NOT_FOUND, 0},
      {"no program", ERROR_BAD_EXE_FORMAT, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    create_error = c.error;
    // No call reaches the real CreateProcessW, so no process starts and there are no handles to
    // close.
    create_failures = INT32_MAX;
    // CreateProcessW may write to its command line, hence a modifiable string; the quotes keep a
    // path with spaces together.
    std::wstring line = L"\"" + probe_path() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    BOOL started = create_process(probe_path().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &startup, &created);
    DWORD error = GetLastError();
    EXPECT_FALSE(started);
    EXPECT_EQ(error, c.error) << "the code of the last attempt";
    // For the codes given back at once the sum is 0, so the next check then expects exactly one
    // attempt.
    EXPECT_EQ(total(pauses), c.waited_ms);
    EXPECT_EQ(create_calls, static_cast<int>(pauses.size()) + 1) << "one attempt before each pause and one after";
  }
}

}  // namespace
}  // namespace onefile::test
