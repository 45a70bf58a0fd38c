// Entry unpacking in-process: the reuse check's checksum, the write calls per block, the
// completion of short writes, the write and path-length failures, and the child executable.
#include "unpacking/unpack.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "base/process_state.h"
#include "base/report.h"
#include "unpacking/directories.h"
#include "unpacking/warm_check.h"
#include "tests/support/app_trees.h"
#include "tests/support/child_scenario.h"
#include "tests/support/import_replacement.h"
#include "tests/support/launcher_state.h"
#include "tests/support/payload_kit.h"
#include "tests/support/system_text.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

// The i / 251 term keeps blocks apart. i * 7 alone repeats every 256 bytes, so every block of
// 32768 bytes would be the same and a swapped or repeated block would pass unseen. With it, bytes
// 32768 apart differ by 130 or 131.
std::string pattern(size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

// Runs one whole unpacking in this process: the target first, then the payload, then the entries.
// A failure on the way ends the process, so cases that expect one run in a child scenario instead.
void unpack(const std::wstring& target, const std::string& payload) {
  start_unpacking(target);
  start_reading(payload);
  unpack_payload(writers_for_files_to_write());
}

// A second opinion on the checksum: the expected values come from zlib, not from the code under
// test.
uint32_t zlib_crc(const std::string& bytes) {
  return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// True when nobody holds the file open any more: an exclusive open succeeds.
bool nothing_holds(const std::wstring& path) {
  // Share mode 0 asks for sole use, so one handle left open elsewhere makes this open fail. A
  // missing file fails too and counts as held.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

TEST(FileChecksum, GivesTheCrcOfAUsableFileAndZeroForNone) {
  std::wstring scratch = scratch_directory();
  const std::string large = pattern(5 << 20);
  const std::string crc_zero("\x9d\x0a\xd9\x6d", 4);
  // Checks the premise of the second case. 0 is the answer for a file that cannot be used, so a
  // file whose CRC-32 really is 0 has to come out as 1; with other sample bytes that case would
  // prove nothing.
  ASSERT_EQ(zlib_crc(crc_zero), 0u);
  struct Case {
    const char* what;
    std::string content;
    uint32_t expected;
  } cases[] = {
      {"the check digits", "123456789", 0xCBF43926u},
      {"bytes whose CRC-32 is 0", crc_zero, 1u},
      {"an empty file, which cannot be mapped: the reuse check asks its size instead", "", 0u},
      {"five MiB", large, zlib_crc(large)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring path = join(scratch, L"file.bin");
    write_file(path, c.content);
    EXPECT_EQ(file_checksum(path.c_str()), c.expected);
    // Each round rewrites the same file, and a launcher that kept a handle would also get in the
    // way of a later replacement of the file.
    EXPECT_TRUE(nothing_holds(path));
  }
  EXPECT_EQ(file_checksum(join(scratch, L"missing.bin").c_str()), 0u);
  EXPECT_EQ(file_checksum(scratch.c_str()), 0u) << "a directory";
}

// Windows checks sharing in both directions: the holder's share mode must allow the new open's
// access, and the new open's share mode must allow the holder's. The first case thus passes only
// if file_checksum itself grants write sharing; in the last two the holder refuses read access,
// whatever file_checksum grants.
TEST(FileChecksum, ReadsFilesThatOthersHoldUnlessTheyDenyReading) {
  std::wstring path = join(scratch_directory(), L"held.bin");
  write_file(path, "123456789");
  struct Holder {
    const char* what;
    DWORD access;
    DWORD share;
    uint32_t expected;
  } holders[] = {
      {"held for writing, read sharing only", GENERIC_WRITE, FILE_SHARE_READ, 0xCBF43926u},
      {"held for reading, no write sharing", GENERIC_READ, FILE_SHARE_READ, 0xCBF43926u},
      {"held without read sharing", GENERIC_READ, FILE_SHARE_WRITE, 0u},
      {"held with no sharing at all", GENERIC_READ, 0, 0u},
  };
  for (const Holder& holder : holders) {
    SCOPED_TRACE(holder.what);
    HANDLE held = CreateFileW(path.c_str(), holder.access, holder.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(file_checksum(path.c_str()), holder.expected);
    CloseHandle(held);
  }
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  // Covers the two calls before it as well: without a file there is no mapping, and without a
  // mapping there is no view.
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(file_checksum(path.c_str()), 0xCBF43926u) << "a file with a live mapped view";
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(file);
}

// Every WriteFile call of the code under test, passed on to the real one, or cut to at
// most `write_limit` bytes to act like a filling disk.
std::vector<DWORD> write_calls;
DWORD write_limit = MAXDWORD;
decltype(&WriteFile) real_write;

BOOL WINAPI recording_write(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
  // Records the count asked for, before the cut, so the rest of a shortened write shows up as a
  // call of its own.
  write_calls.push_back(count);
  return real_write(file, bytes, count < write_limit ? count : write_limit, written, overlapped);
}

class WriteCalls : public ::testing::Test {
 protected:
  // The member replaced_ is built before this body runs, so the import already points to
  // recording_write here; real_write has to be set before anything writes through it.
  WriteCalls() { real_write = replaced_.original<decltype(&WriteFile)>(); }
  void SetUp() override {
    write_calls.clear();
    write_limit = MAXDWORD;
  }
  // The limit is a global that recording_write also obeys in tests outside this fixture, so a cut
  // must not outlive its test.
  void TearDown() override { write_limit = MAXDWORD; }
  ScopedImportReplacement replaced_{"KERNEL32.dll", "WriteFile", reinterpret_cast<void*>(recording_write)};
};

TEST_F(WriteCalls, OneCallPerBlockOf32768BytesAndNoneForAnEmptyEntry) {
  std::wstring target = join(scratch_directory(), L"target");
  // Sizes on both sides of a block's edge: 32768 bytes fit one call, 32769 take a second call for
  // a single byte, and 65537 take two full blocks and one byte.
  struct Case {
    size_t size;
    std::vector<DWORD> calls;
  } cases[] = {
      {0, {}}, {1, {1}}, {32767, {32767}}, {32768, {32768}}, {32769, {32768, 1}}, {65537, {32768, 32768, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("content of " + std::to_string(c.size) + " bytes");
    std::string content = pattern(c.size);
    std::string payload = build_payload({{u"file.bin", content}});
    write_calls.clear();
    // With the file gone there is nothing to reuse, so the entry has to be written. In the first
    // round the target does not exist yet and the failed delete does no harm.
    DeleteFileW(join(target, L"file.bin").c_str());
    unpack(target, payload);
    EXPECT_EQ(write_calls, c.calls);
    EXPECT_TRUE(read_file(join(target, L"file.bin")) == content);
  }
}

TEST_F(WriteCalls, AShortWriteIsCompletedByFurtherCalls) {
  std::wstring target = join(scratch_directory(), L"target");
  std::string content = pattern(32769);
  write_limit = 10000;
  unpack(target, build_payload({{u"file.bin", content}}));
  // With at most 10000 bytes accepted per call, the first block is asked for as 32768, 22768,
  // 12768 and 2768. The last byte belongs to the second block and gets its own call: a remainder
  // is never joined with the next block.
  EXPECT_EQ(write_calls, (std::vector<DWORD>{32768, 22768, 12768, 2768, 1}));
  EXPECT_TRUE(read_file(join(target, L"file.bin")) == content);
}

// A WriteFile that fails or writes nothing, setting the error code the case names; with
// 0 it leaves the thread's last error alone, as a successful call does.
struct WriteFailure {
  const char* what;
  BOOL succeeds;
  DWORD error;
  // The code the message must show. It differs from error only where the call succeeds, writes
  // nothing and sets no code: the report then has to say disk full, not whatever code an earlier
  // call left on the thread.
  DWORD reported;
};
const WriteFailure kWriteFailures[] = {
    {"the call fails with disk full", FALSE, ERROR_DISK_FULL, ERROR_DISK_FULL},
    {"the call fails with access denied", FALSE, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {"the call succeeds, writes nothing and sets no code", TRUE, 0, ERROR_DISK_FULL},
    {"the call succeeds, writes nothing and sets a code", TRUE, ERROR_HANDLE_DISK_FULL, ERROR_HANDLE_DISK_FULL},
};
// Points into kWriteFailures; failing_write reads it without a check, so it is set before the
// import is replaced.
const WriteFailure* chosen_failure;

decltype(&WriteFile) system_write;

// The report's own write to a standard handle goes through.
BOOL WINAPI failing_write(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
  if (file == GetStdHandle(STD_OUTPUT_HANDLE) || file == GetStdHandle(STD_ERROR_HANDLE)) {
    return system_write(file, bytes, count, written, overlapped);
  }
  *written = 0;
  if (chosen_failure->error != 0) SetLastError(chosen_failure->error);
  return chosen_failure->succeeds;
}

const ChildScenario write_fails("write fails", [] {
  chosen_failure = &kWriteFailures[std::stoul(_wgetenv(L"CASE"))];
  std::string payload = build_payload({{u"file.bin", pattern(100)}});
  system_write = reinterpret_cast<decltype(&WriteFile)>(
      replace_import("KERNEL32.dll", "WriteFile", reinterpret_cast<void*>(failing_write)));
  unpack(_wgetenv(L"TARGET"), payload);
});

TEST(UnpackWriteFailure, EndsTheRunWithTheUnpackMessageAndTheCode) {
  std::wstring target = join(scratch_directory(), L"target");
  // The older file is put in place before the first child runs, so its folder has to exist. Its 13
  // bytes cannot pass for the entry's 100, so each run gets as far as writing.
  CreateDirectoryW(target.c_str(), nullptr);
  for (size_t i = 0; i < std::size(kWriteFailures); ++i) {
    SCOPED_TRACE(kWriteFailures[i].what);
    // An existing file: CREATE_ALWAYS over it leaves 183 as the thread's last error.
    write_file(join(target, L"file.bin"), "older content");
    RunOptions options;
    options.set_environment = {{L"CASE", std::to_wstring(i)}, {L"TARGET", target}};
    RunResult run = run_child_scenario("write fails", options);
    DWORD reported = kWriteFailures[i].reported;
    EXPECT_EQ(run.exit_code, static_cast<DWORD>(kReportedFailureStatus));
    // Also shows that unpack did not return: a scenario that runs to its end leaves its own line
    // on standard output.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error, couldn't unpack file to target path. ([Error " + std::to_string(reported) + "] " +
                           system_text(reported) + ")\r\n");
  }
}

// Every path handed to CreateFileW and CreateDirectoryW. Directories are only pretended,
// and a path longer than Wine can reach on this file system is opened as `stand_in`.
std::vector<std::wstring> file_calls;
std::wstring stand_in;
// Set only in the child scenario, whose file_calls list ends with its process; its output is how
// the parent test sees the calls.
bool print_file_calls;
decltype(&CreateFileW) real_create_file;

void record(const wchar_t* call, const wchar_t* path) {
  file_calls.push_back(std::wstring(call) + L" " + path);
  // Prints the path's length instead of the path, so the expected output does not depend on the
  // scratch directory.
  if (print_file_calls) print(std::wstring(call) + L" " + std::to_wstring(wcslen(path)) + L"\n");
}

HANDLE WINAPI recording_create_file(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                    DWORD disposition, DWORD flags, HANDLE template_file) {
  record(L"CreateFileW", path);
  // Short paths reach the real file system. For long ones, an open of an existing file is answered
  // with not found, so the entry counts as missing and must be written; the open that creates it
  // then lands in stand_in.
  if (wcslen(path) < 1000) return real_create_file(path, access, share, security, disposition, flags, template_file);
  if (disposition == OPEN_EXISTING) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return real_create_file(stand_in.c_str(), access, share, security, disposition, flags, template_file);
}

BOOL WINAPI recording_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  record(L"CreateDirectoryW", path);
  return TRUE;
}

// Watches the file calls while it lives.
class FileCalls {
 public:
  // Both imports are already replaced when this body runs. The list is emptied here and not at the
  // end, so a test can still read it after the watcher is gone.
  FileCalls() {
    file_calls.clear();
    real_create_file = files_.original<decltype(&CreateFileW)>();
  }

 private:
  ScopedImportReplacement files_{"KERNEL32.dll", "CreateFileW", reinterpret_cast<void*>(recording_create_file)};
  ScopedImportReplacement directories_{"KERNEL32.dll", "CreateDirectoryW",
                                       reinterpret_cast<void*>(recording_create_directory)};
};

const ChildScenario unpack_too_long_path("unpack a full path of 4096 units", [] {
  std::wstring scratch = _wgetenv(L"SCRATCH");
  stand_in = join(scratch, L"stand-in.bin");
  // The target has 4090 units, so the first entry's path has 4090 + 2 = 4092 and the second's 4090
  // + 6 = 4096, one more than the longest that is used.
  std::string payload = build_payload({{u"a", "first"}, {u"f.bin", "content"}});
  FileCalls watched;
  print_file_calls = true;
  unpack(target_for(scratch, 4096), payload);
});

TEST(UnpackFullPath, OneOf4095UnitsIsUsedOneOf4096StopsBeforeAnyFileCall) {
  std::wstring scratch = scratch_directory();
  stand_in = join(scratch, L"stand-in.bin");
  std::wstring target = target_for(scratch, 4095);
  std::wstring full_path = target + L"\\f.bin";
  ASSERT_EQ(full_path.size(), 4095u);
  {
    // The inner scope ends the watch before the test reads stand_in, which keeps the test's own
    // file access out of the list.
    FileCalls watched;
    unpack(target, build_payload({{u"f.bin", "content"}}));
  }
  // Three calls for one missing file: the reuse check's open, the directory, and the open for
  // writing.
  EXPECT_EQ(file_calls, (std::vector<std::wstring>{L"CreateFileW " + full_path, L"CreateDirectoryW " + target,
                                                   L"CreateFileW " + full_path}));
  EXPECT_EQ(read_file(stand_in), "content");

  // The first entry, 4092 units, reaches the file system; the second, 4096, makes no call.
  RunOptions options;
  options.set_environment[L"SCRATCH"] = scratch;
  RunResult run = run_child_scenario("unpack a full path of 4096 units", options);
  // A path that is too long ends the run with the abnormal stop status and no message, unlike a
  // failed write, which is reported.
  EXPECT_EQ(run.exit_code, static_cast<DWORD>(kAbnormalStopStatus));
  EXPECT_EQ(run.out, "CreateFileW 4092\nCreateDirectoryW 4090\nCreateFileW 4092\n");
  EXPECT_EQ(run.err, "");
  // The first entry was written whole before the second stopped the run, and it replaced the
  // longer "content" that the first half of this test left in the same file.
  EXPECT_EQ(read_file(stand_in), "first");
}

TEST(Unpack, FirstEntryIsTheChildExecutableEvenWhenLeftInPlace) {
  std::wstring target = join(scratch_directory(), L"target");
  std::string payload = build_payload({{u"app.exe", "program"}, {u"lib\\data.bin", "data"}});
  // The second run finds both files in place and writes neither, yet must still name the child
  // executable.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    unpack(target, payload);
    EXPECT_EQ(std::wstring(child_executable), join(target, L"app.exe"));
  }
  // The earlier runs left app.exe in child_executable, so the empty value shows that each
  // unpacking starts it afresh.
  unpack(target, build_payload({}));
  EXPECT_EQ(std::wstring(child_executable), L"") << "a payload without entries";
}

TEST(Unpack, ARunOverAnUnchangedTreeOpensEachFileOnceAndWritesNothing) {
  std::wstring target = join(scratch_directory(), L"target");
  std::string payload = build_payload({{u"app.exe", "program"}, {u"lib\\data.bin", pattern(70000)}});
  unpack(target, payload);
  // This test does not use the WriteCalls fixture, so it empties the list and sets real_write
  // itself. The first unpacking lies outside the watch; only the second is recorded.
  write_calls.clear();
  {
    FileCalls watched;
    ScopedImportReplacement writes("KERNEL32.dll", "WriteFile", reinterpret_cast<void*>(recording_write));
    real_write = writes.original<decltype(&WriteFile)>();
    unpack(target, payload);
  }
  EXPECT_EQ(file_calls, (std::vector<std::wstring>{L"CreateFileW " + join(target, L"app.exe"),
                                                   L"CreateFileW " + join(target, L"lib\\data.bin")}));
  EXPECT_TRUE(write_calls.empty());
  EXPECT_EQ(known_directory_count, 0u) << "{HOME} is expanded only when a file has to be written";
}

// Every thread that the code under test starts.
volatile LONG threads_started;
decltype(&CreateThread) real_create_thread;

HANDLE WINAPI counting_create_thread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                     LPVOID parameter, DWORD flags, LPDWORD id) {
  // Counts before the real call, so a start that fails counts as well.
  InterlockedIncrement(&threads_started);
  return real_create_thread(security, stack, start, parameter, flags, id);
}

// Without an index the count of files to write is known only once they are met: the
// writer thread starts at the first, and a run that writes nothing starts none.
TEST(Unpack, AWriterThreadStartsOnlyOnceAnEntryMustBeWritten) {
  std::wstring target = join(scratch_directory(), L"target");
  std::vector<PayloadEntry> entries = text_file_entries(300, 10, 6);
  // The empty entry comes last, so in the third state every other file has been found in place
  // before the first one to write is met. It has no content block either: publish_job itself has
  // to wake the writer.
  entries.push_back({u"z\\empty.txt", ""});
  std::string payload = build_payload(entries);
  // The states build on each other and their order matters: the first fills the empty target, the
  // second needs that whole tree, and the third spoils one file of it.
  struct State {
    const char* what;
    std::function<void()> make;
    LONG threads;
  } states[] = {
      {"a first start of many files", [] {}, 1},
      {"every file in place", [] {}, 0},
      {"the last entry's empty file given content", [&] { write_file(join(target, L"z\\empty.txt"), "not empty"); }, 1},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.what);
    state.make();
    ScopedImportReplacement counted("KERNEL32.dll", "CreateThread", reinterpret_cast<void*>(counting_create_thread));
    real_create_thread = counted.original<decltype(&CreateThread)>();
    threads_started = 0;
    unpack(target, payload);
    EXPECT_EQ(threads_started, state.threads);
    // The tree is compared in every round, so the run without a thread must also leave every file
    // right.
    expect_tree(target, entries);
  }
}

}  // namespace
}  // namespace onefile::test
