// Failures while the writer threads unpack a payload of several entries: each shows the
// same message and status as when one thread did all the work, and leaves the files as
// that would have: every entry before the failing one whole, the failing one as far as it
// got, and none after it with one writer. When two writers fail at once, the earlier
// entry's failure is the one reported, and a run whose writer threads cannot start ends
// before it touches a file. The failures are made through the test program's replaced
// system calls, in a process of their own.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/report.h"
#include "format/payload_format.h"
#include "packer/payload_writing/payload_layout.h"
#include "unpacking/unpack.h"
#include "tests/support/child_scenario.h"
#include "tests/support/import_replacement.h"
#include "tests/support/launcher_state.h"
#include "tests/support/payload_kit.h"
#include "tests/support/shown_messages.h"
#include "tests/support/system_text.h"
#include "tests/support/test_bench.h"
#include "tests/support/test_bytes.h"

namespace onefile::test {
namespace {

// Five entries in three folders, most of several blocks of kWriteChunkBytes.
std::vector<PayloadEntry> five_entries() {
  return {
      {u"first.bin", random_bytes(70000, 1)},
      {u"lib\\second.bin", random_bytes(100000, 2)},
      {u"lib\\deep\\third.txt", text_bytes(5000, 3)},
      {u"data\\fourth.bin", random_bytes(70000, 4)},
      {u"last.bin", random_bytes(40000, 5)},
  };
}

// The payload of the entries, the one at `damaged` (if any) with a checksum its content misses.
std::string payload_of(const std::vector<PayloadEntry>& entries, size_t damaged = SIZE_MAX) {
  std::string list;
  for (size_t i = 0; i < entries.size(); ++i) {
    uint32_t checksum = entry_checksum(entries[i].content);
    if (i == damaged) checksum ^= 0x10;
    append_entry_header(list, entries[i].name, entries[i].content.size(), checksum);
    list += entries[i].content;
  }
  list.append(kEndMarkerBytes, '\0');
  return wrap_payload(compress_frame(list, {}));
}

enum class Failure { kOpenRefused, kWriteFails, kDiskFull, kDamaged };

// What the seams do: the open for writing or the writes of one file fail.
std::atomic<Failure> failure;
std::wstring failing_path;
std::atomic<HANDLE> failing_file{INVALID_HANDLE_VALUE};
int failing_writes_seen;
decltype(&CreateFileW) real_create_file;
decltype(&WriteFile) real_write;

HANDLE WINAPI failing_create_file(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                  DWORD disposition, DWORD flags, HANDLE template_file) {
  bool chosen = (access & GENERIC_WRITE) != 0 && failing_path == path;
  if (chosen && failure == Failure::kOpenRefused) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE file = real_create_file(path, access, share, security, disposition, flags, template_file);
  if (chosen) failing_file = file;
  return file;
}

// The chosen file's first block is written; its second fails at once, or, as a disk that
// fills up, lands in part and the next call writes nothing.
BOOL WINAPI failing_write(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
  bool chosen = failure == Failure::kWriteFails || failure == Failure::kDiskFull;
  if (!chosen || file != failing_file || ++failing_writes_seen < 2) return real_write(file, bytes, count, written, overlapped);
  if (failure == Failure::kWriteFails) {
    *written = 0;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (failing_writes_seen == 2) return real_write(file, bytes, count / 2, written, overlapped);
  *written = 0;
  return TRUE;
}

struct FailureCase {
  const char* what;
  Failure failure;
  size_t entry;
};

const FailureCase kFailureCases[] = {
    {"the first entry's open refused", Failure::kOpenRefused, 0},
    {"a middle entry's open refused", Failure::kOpenRefused, 3},
    {"a middle entry's second write failing", Failure::kWriteFails, 1},
    {"the last entry's second write failing", Failure::kWriteFails, 4},
    {"the disk full in a middle entry", Failure::kDiskFull, 3},
    {"damaged content in the first entry", Failure::kDamaged, 0},
    {"damaged content in a middle entry", Failure::kDamaged, 2},
    {"damaged content in the last entry", Failure::kDamaged, 4},
};

const ChildScenario failing_unpack("an unpack that fails", [] {
  const FailureCase& chosen = kFailureCases[std::stoul(_wgetenv(L"CASE"))];
  std::wstring target = _wgetenv(L"TARGET");
  std::vector<PayloadEntry> entries = five_entries();
  std::string payload = payload_of(entries, chosen.failure == Failure::kDamaged ? chosen.entry : SIZE_MAX);
  failure = chosen.failure;
  failing_path = join(target, std::wstring(entries[chosen.entry].name.begin(), entries[chosen.entry].name.end()));
  ScopedImportReplacement opens("KERNEL32.dll", "CreateFileW", reinterpret_cast<void*>(failing_create_file));
  ScopedImportReplacement writes("KERNEL32.dll", "WriteFile", reinterpret_cast<void*>(failing_write));
  real_create_file = opens.original<decltype(&CreateFileW)>();
  real_write = writes.original<decltype(&WriteFile)>();
  start_unpacking(target);
  start_reading(payload);
  unpack_payload(std::stoul(_wgetenv(L"WRITERS")));
});

// What today's message is for the case, on standard output and standard error.
std::pair<std::string, std::string> expected_messages(const FailureCase& c, const std::wstring& failing_file_path) {
  switch (c.failure) {
    case Failure::kOpenRefused:
      return {"", open_failure_shown(failing_file_path)};
    case Failure::kWriteFails:
      return {"", "Error, couldn't unpack file to target path. ([Error 5] " + system_text(5) + ")\r\n"};
    case Failure::kDiskFull:
      return {"", "Error, couldn't unpack file to target path. ([Error 112] " + system_text(112) + ")\r\n"};
    case Failure::kDamaged:
      return {kDecodeFailureShown, ""};
  }
  return {};
}

// How much of the failing entry stays on disk; npos: no file at all.
size_t bytes_left(const FailureCase& c, size_t content_bytes) {
  switch (c.failure) {
    case Failure::kOpenRefused:
      return std::string::npos;
    case Failure::kWriteFails:
      return kWriteChunkBytes;
    case Failure::kDiskFull:
      return kWriteChunkBytes + kWriteChunkBytes / 2;
    case Failure::kDamaged:
      return content_bytes;
  }
  return 0;
}

TEST(UnpackFailures, EachShowsTodaysMessageStatusAndFiles) {
  std::wstring scratch = scratch_directory();
  std::vector<PayloadEntry> entries = five_entries();
  for (size_t writers : {size_t{1}, size_t{2}}) {
    for (size_t i = 0; i < std::size(kFailureCases); ++i) {
      const FailureCase& c = kFailureCases[i];
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(writers) + " writers");
      std::wstring target = join(scratch, L"target");
      remove_tree(target);
      RunOptions options;
      options.set_environment = {{L"CASE", std::to_wstring(i)}, {L"TARGET", target}, {L"WRITERS", std::to_wstring(writers)}};
      RunResult run = run_child_scenario("an unpack that fails", options);

      auto path_of = [&](size_t entry) {
        return join(target, std::wstring(entries[entry].name.begin(), entries[entry].name.end()));
      };
      auto [out, err] = expected_messages(c, path_of(c.entry));
      EXPECT_EQ(run.exit_code, static_cast<DWORD>(kReportedFailureStatus));
      EXPECT_EQ(run.out, out) << "the run went on past the failure if the scenario returned";
      EXPECT_EQ(run.err, err);

      for (size_t entry = 0; entry < entries.size(); ++entry) {
        SCOPED_TRACE(narrow(path_of(entry)));
        const std::string& content = entries[entry].content;
        bool exists = file_exists(path_of(entry));
        if (entry < c.entry) {
          EXPECT_TRUE(exists && read_file(path_of(entry)) == content) << "an entry before the failing one is not whole";
        } else if (entry == c.entry) {
          size_t left = bytes_left(c, content.size());
          if (left == std::string::npos) {
            EXPECT_FALSE(exists);
          } else {
            EXPECT_TRUE(exists && read_file(path_of(entry)) == content.substr(0, left));
          }
        } else if (writers == 1) {
          EXPECT_FALSE(exists) << "one writer touched an entry after the failing one";
        } else if (exists) {
          // Another writer may have begun a later entry; what it wrote is that entry's.
          std::string written = read_file(path_of(entry));
          EXPECT_TRUE(written == content.substr(0, written.size()));
        }
      }
    }
  }
}

// Two writers each fail on an entry of their own, the later entry's writer first: its open
// is refused or its write fails, and only then does the seam let the earlier entry's
// writer go on to its own failure. A writer that reported at once would end the run while
// the other is held, so the grace after the later failure gives it time to show.
constexpr DWORD kGraceAfterLaterFailureMs = 300;
constexpr DWORD kLaterFailureLimitMs = 20000;

HANDLE later_failed;
std::atomic<bool> earlier_is_damaged;
std::wstring earlier_path, later_path;

void await_later_failure() {
  if (WaitForSingleObject(later_failed, kLaterFailureLimitMs) != WAIT_OBJECT_0) print(L"the later entry never failed\n");
  Sleep(kGraceAfterLaterFailureMs);
}

std::atomic<HANDLE> earlier_file{INVALID_HANDLE_VALUE};
std::atomic<HANDLE> later_file{INVALID_HANDLE_VALUE};

HANDLE WINAPI two_failing_opens(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE template_file) {
  bool writing = (access & GENERIC_WRITE) != 0;
  if (writing && !earlier_is_damaged && later_path == path) {
    print(L"later open refused\n");
    SetLastError(ERROR_ACCESS_DENIED);
    SetEvent(later_failed);
    return INVALID_HANDLE_VALUE;
  }
  if (writing && !earlier_is_damaged && earlier_path == path) {
    await_later_failure();
    print(L"earlier open refused\n");
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE file = real_create_file(path, access, share, security, disposition, flags, template_file);
  if (writing && earlier_path == path) earlier_file = file;
  if (writing && later_path == path) later_file = file;
  return file;
}

BOOL WINAPI two_failing_writes(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
  if (file == later_file) {
    print(L"later write failed\n");
    *written = 0;
    SetLastError(ERROR_ACCESS_DENIED);
    SetEvent(later_failed);
    return FALSE;
  }
  if (file == earlier_file) {
    await_later_failure();
    print(L"earlier damaged entry written\n");
  }
  return real_write(file, bytes, count, written, overlapped);
}

const ChildScenario two_failing_writers("two writers that fail", [] {
  std::wstring target = _wgetenv(L"TARGET");
  earlier_is_damaged = _wgetenv(L"DAMAGED")[0] == L'1';
  std::vector<PayloadEntry> entries{{u"earlier.bin", random_bytes(1000, 6)}, {u"later.bin", random_bytes(1000, 7)}};
  std::string payload = payload_of(entries, earlier_is_damaged ? 0 : SIZE_MAX);
  earlier_path = join(target, L"earlier.bin");
  later_path = join(target, L"later.bin");
  later_failed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ScopedImportReplacement opens("KERNEL32.dll", "CreateFileW", reinterpret_cast<void*>(two_failing_opens));
  ScopedImportReplacement writes("KERNEL32.dll", "WriteFile", reinterpret_cast<void*>(two_failing_writes));
  real_create_file = opens.original<decltype(&CreateFileW)>();
  real_write = writes.original<decltype(&WriteFile)>();
  start_unpacking(target);
  start_reading(payload);
  unpack_payload(2);
});

TEST(UnpackFailures, WhenTwoWritersFailTheEarlierEntrysFailureIsReported) {
  std::wstring scratch = scratch_directory();
  std::wstring target = join(scratch, L"target");
  struct Case {
    const char* what;
    bool earlier_damaged;
    std::string out, err;
  } cases[] = {
      {"both opens refused", false, "later open refused\nearlier open refused\n",
       open_failure_shown(join(target, L"earlier.bin"))},
      {"the earlier entry damaged, the later one's write failing", true,
       std::string("later write failed\nearlier damaged entry written\n") + kDecodeFailureShown, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remove_tree(target);
    RunOptions options;
    options.set_environment = {{L"TARGET", target}, {L"DAMAGED", c.earlier_damaged ? L"1" : L"0"}};
    RunResult run = run_child_scenario("two writers that fail", options);
    // Both lines of the seams show that both failures happened, the later entry's first.
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exit_code, static_cast<DWORD>(kReportedFailureStatus));
  }
}

// Writer threads that cannot be started: the writers that do start take the work, and
// with none at all the run ends with the allocation message before any file is touched.
int failing_thread_starts;  // the first this many thread starts fail

HANDLE WINAPI failing_create_thread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                    LPVOID parameter, DWORD flags, LPDWORD id) {
  static decltype(&CreateThread) real = reinterpret_cast<decltype(&CreateThread)>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateThread"));
  if (failing_thread_starts > 0) {
    --failing_thread_starts;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return real(security, stack, start, parameter, flags, id);
}

const ChildScenario without_writers("an unpack whose writer threads cannot all start", [] {
  failing_thread_starts = std::stoi(_wgetenv(L"FAILING_STARTS"));
  std::string payload = payload_of(five_entries());
  replace_import("KERNEL32.dll", "CreateThread", reinterpret_cast<void*>(failing_create_thread));
  start_unpacking(_wgetenv(L"TARGET"));
  start_reading(payload);
  unpack_payload(2);
});

TEST(UnpackFailures, WriterThreadsThatCannotStart) {
  std::wstring scratch = scratch_directory();
  std::wstring target = join(scratch, L"target");
  std::vector<PayloadEntry> entries = five_entries();
  struct Case {
    const char* what;
    int failing_starts;
    DWORD status;
    std::string out;
    size_t files;
  } cases[] = {
      {"one of two cannot start", 1, 0, kScenarioReturned, entries.size()},
      {"neither can start", 2, kReportedFailureStatus, "Error, couldn't allocate memory.\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remove_tree(target);
    RunOptions options;
    options.set_environment = {{L"TARGET", target}, {L"FAILING_STARTS", std::to_wstring(c.failing_starts)}};
    RunResult run = run_child_scenario("an unpack whose writer threads cannot all start", options);
    EXPECT_EQ(run.exit_code, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(list_tree(target).size(), c.files);
    for (size_t entry = 0; entry < c.files; ++entry) {
      std::wstring path = join(target, std::wstring(entries[entry].name.begin(), entries[entry].name.end()));
      EXPECT_TRUE(file_exists(path) && read_file(path) == entries[entry].content) << narrow(path);
    }
  }
}

}  // namespace
}  // namespace onefile::test
