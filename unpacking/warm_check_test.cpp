// The warm path in-process: what the check opens and what the unpack loop then writes,
// where index and payload disagree, a full path too long for its buffer, and a whole run
// over a good cache that starts the child without ever making a decoder.
#include "unpacking/warm_check.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <zstd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launcher/main_sequence.h"
#include "base/process_state.h"
#include "base/report.h"
#include "packer/payload_writing/entry_index_writer.h"
#include "unpacking/unpack.h"
#include "old_builds/old_builds.h"
#include "tests/support/app_trees.h"
#include "tests/support/child_scenario.h"
#include "tests/support/import_replacement.h"
#include "tests/support/launcher_state.h"
#include "tests/support/payload_kit.h"
#include "tests/support/served_resources.h"
#include "tests/support/test_bench.h"

// The test program is linked with --wrap=ZSTD_createDStream: every decoder the code under
// test makes is counted here.
int decoders_made;
extern "C" ZSTD_DStream* __real_ZSTD_createDStream();
extern "C" ZSTD_DStream* __wrap_ZSTD_createDStream() {
  ++decoders_made;
  return __real_ZSTD_createDStream();
}

namespace onefile::test {
namespace {

const std::vector<PayloadEntry>& app_entries() {
  static const std::vector<PayloadEntry> entries = {
      {u"probe.exe", read_file(probe_path())},     {u"lib\\one.bin", random_bytes(70000, 1)},
      {u"lib\\two.txt", text_bytes(5000, 2)},      {u"data\\empty.txt", ""},
      {u"data\\three.bin", random_bytes(300000, 3)},
  };
  return entries;
}

std::wstring wide(const std::u16string& name) { return std::wstring(name.begin(), name.end()); }

// Every CreateFileW of the code under test, from any thread, split by reading and writing.
// A path longer than Wine can reach on this file system is missing for reading and
// written to `stand_in`.
SRWLOCK calls_lock = SRWLOCK_INIT;
std::vector<std::wstring> reads, writes;
std::set<DWORD> reading_threads;
// The path each handle opened for reading was opened at, for the reads through it.
std::map<HANDLE, std::wstring> read_handles;
// Set by a test of sharing: the first thread to read waits (2 s at most) until a second
// thread reads too, so that a second worker, when there is one, gets its share however
// late its thread was scheduled.
bool await_second_reader;
std::wstring stand_in;
decltype(&CreateFileW) real_create_file;

HANDLE WINAPI recording_create_file(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                    DWORD disposition, DWORD flags, HANDLE template_file) {
  AcquireSRWLockExclusive(&calls_lock);
  ((access & GENERIC_WRITE) != 0 ? writes : reads).push_back(path);
  if ((access & GENERIC_WRITE) == 0) reading_threads.insert(GetCurrentThreadId());
  bool alone = await_second_reader && (access & GENERIC_WRITE) == 0 && reading_threads.size() < 2;
  ReleaseSRWLockExclusive(&calls_lock);
  for (ULONGLONG start = GetTickCount64(); alone && GetTickCount64() - start < 2000; Sleep(1)) {
    AcquireSRWLockShared(&calls_lock);
    alone = reading_threads.size() < 2;
    ReleaseSRWLockShared(&calls_lock);
  }
  if (wcslen(path) < 1000) {
    HANDLE file = real_create_file(path, access, share, security, disposition, flags, template_file);
    AcquireSRWLockExclusive(&calls_lock);
    if ((access & GENERIC_WRITE) == 0) read_handles[file] = path;
    ReleaseSRWLockExclusive(&calls_lock);
    return file;
  }
  if (disposition == OPEN_EXISTING) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return real_create_file(stand_in.c_str(), access, share, security, disposition, flags, template_file);
}

class FileCalls {
 public:
  FileCalls() {
    reads.clear();
    writes.clear();
    reading_threads.clear();
    read_handles.clear();
    await_second_reader = false;
    real_create_file = replaced_.original<decltype(&CreateFileW)>();
  }
  static std::vector<std::wstring> sorted(std::vector<std::wstring> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
  }

 private:
  ScopedImportReplacement replaced_{"KERNEL32.dll", "CreateFileW", reinterpret_cast<void*>(recording_create_file)};
};

// A run's unpacking as the main sequence orders it: the index looked for, the warm check
// when there is one, and the unpack loop unless every file is in place. True when the
// warm check found everything in place.
bool warm_unpack(const std::wstring& target, const std::string& payload, const std::optional<std::string>& index) {
  ServedResources served(payload, index);
  start_reading(payload);
  start_unpacking(target);
  if (find_entry_index() && files_in_place(ReuseCheck::kContent)) return true;
  unpack_payload(writers_for_files_to_write());
  return false;
}

std::vector<std::wstring> paths_in(const std::wstring& target, const std::vector<std::u16string>& names) {
  std::vector<std::wstring> paths;
  for (const std::u16string& name : names) paths.push_back(join(target, wide(name)));
  return FileCalls::sorted(paths);
}

std::vector<std::u16string> all_names() {
  std::vector<std::u16string> names;
  for (const PayloadEntry& entry : app_entries()) names.push_back(entry.name);
  return names;
}

// The files that the check opens: an empty entry's file is looked at by its attributes alone.
std::vector<std::u16string> names_with_content() {
  std::vector<std::u16string> names;
  for (const PayloadEntry& entry : app_entries()) {
    if (!entry.content.empty()) names.push_back(entry.name);
  }
  return names;
}

TEST(WarmCheck, OpensEachFileAtMostOnceAndTheLoopWritesExactlyThoseFoundWanting) {
  std::wstring target = join(scratch_directory(), L"target");
  const std::string payload = build_payload(app_entries());
  const std::optional<std::string> index = entry_index_of_payload(payload);
  ASSERT_TRUE(index.has_value());
  // Below a folder found missing, no file is asked for: the first failed look tells, here
  // at the attributes of the empty file that comes first in the folder.
  struct State {
    const char* what;
    std::function<void()> make;
    bool in_place;
    std::vector<std::u16string> read;
    std::vector<std::u16string> written;
  } states[] = {
      {"an empty target", [] {}, false, {u"probe.exe"}, all_names()},
      {"every file in place", [] {}, true, names_with_content(), {}},
      {"one file changed in place, one cut short, one missing",
       [&] {
         std::string changed = app_entries()[2].content;
         changed[100] ^= 1;
         write_file(join(target, L"lib\\two.txt"), changed);
         write_file(join(target, L"lib\\one.bin"), app_entries()[1].content.substr(0, 1000));
         DeleteFileW(join(target, L"data\\three.bin").c_str());
       },
       false, names_with_content(), {u"lib\\one.bin", u"lib\\two.txt", u"data\\three.bin"}},
      {"a folder of two files missing",
       [&] {
         for (const wchar_t* name : {L"data\\empty.txt", L"data\\three.bin"}) DeleteFileW(join(target, name).c_str());
         RemoveDirectoryW(join(target, L"data").c_str());
       },
       false, {u"probe.exe", u"lib\\one.bin", u"lib\\two.txt"}, {u"data\\empty.txt", u"data\\three.bin"}},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.what);
    state.make();
    FileCalls calls;
    EXPECT_EQ(warm_unpack(target, payload, index), state.in_place);
    EXPECT_EQ(FileCalls::sorted(reads), paths_in(target, state.read)) << "files are read once, by the check";
    EXPECT_EQ(FileCalls::sorted(writes), paths_in(target, state.written));
    EXPECT_EQ(std::wstring(child_executable), join(target, L"probe.exe"));
  }
  expect_tree(target, app_entries());
}

// The probe and `count` text files of `bytes` each, f00 to f99.
std::vector<PayloadEntry> numbered_files(int count, size_t bytes) {
  std::vector<PayloadEntry> entries = {{u"probe.exe", read_file(probe_path())}};
  for (int i = 0; i < count; ++i) {
    entries.push_back({u"f" + std::u16string(1, u'0' + i / 10) + std::u16string(1, u'0' + i % 10), text_bytes(bytes, i)});
  }
  return entries;
}

// Enough small files to be shared out among workers: each file a worker finds wanting is
// marked, whichever worker it was, and exactly those are written.
TEST(WarmCheck, FilesCheckedOnSeveralThreadsAreAllMarked) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  if (system.dwNumberOfProcessors < 2) GTEST_SKIP() << "one processor: the check runs on one thread";
  std::wstring target = join(scratch_directory(), L"target");
  std::vector<PayloadEntry> entries = numbered_files(80, 3000);
  const std::string payload = build_payload(entries);
  const std::optional<std::string> index = entry_index_of_payload(payload);
  warm_unpack(target, payload, std::nullopt);
  std::vector<std::u16string> changed;
  for (int i : {1, 17, 40, 63, 80}) {
    changed.push_back(entries[i].name);
    write_file(join(target, wide(entries[i].name)), "changed");
  }
  FileCalls calls;
  await_second_reader = true;
  EXPECT_FALSE(warm_unpack(target, payload, index));
  EXPECT_GE(reading_threads.size(), 2u) << "the check ran on one thread, so sharing was not tested";
  EXPECT_EQ(FileCalls::sorted(writes), paths_in(target, changed));
  expect_tree(target, entries);
}

// The writer count follows what is left to write: many small files call for two writers;
// a few, large ones, or a run without an index, for one.
TEST(WarmCheck, WritersFollowWhatIsLeftToWrite) {
  std::wstring target = join(scratch_directory(), L"target");
  auto writers_after_check = [&](const std::string& payload, const std::optional<std::string>& index) {
    ServedResources served(payload, index);
    start_reading(payload);
    start_unpacking(target);
    if (find_entry_index()) files_in_place(ReuseCheck::kContent);
    return writers_for_files_to_write();
  };
  const std::vector<PayloadEntry> small = numbered_files(80, 3000);
  const std::string small_payload = build_payload(small);
  const std::optional<std::string> small_index = entry_index_of_payload(small_payload);
  EXPECT_EQ(writers_after_check(small_payload, small_index), 2u) << "81 files of 3 KB to write";
  EXPECT_EQ(writers_after_check(small_payload, std::nullopt), 1u) << "no index";
  warm_unpack(target, small_payload, small_index);
  for (int i : {1, 40, 80}) write_file(join(target, wide(small[i].name)), "changed");
  EXPECT_EQ(writers_after_check(small_payload, small_index), 1u) << "3 of them to write";

  const std::string large_payload = build_payload(numbered_files(70, 100000));
  EXPECT_EQ(writers_after_check(large_payload, entry_index_of_payload(large_payload)), 1u) << "71 files of 100 KB";
}

// Every ReadFile of the code under test: the file's path, the thread, and the bytes it
// asked for from where, the handle's position kept from its seeks and reads. The first
// thread to read `ranged_path` waits (2 s at most) until a second thread reads it too, so
// that the ranges are shared however late the second worker's thread was scheduled.
struct RangeRead {
  std::wstring path;
  DWORD thread;
  uint64_t offset;
  DWORD bytes;
};
std::vector<RangeRead> range_reads;
std::map<HANDLE, uint64_t> positions;
std::wstring ranged_path;
decltype(&ReadFile) real_read_file;
decltype(&SetFilePointerEx) real_set_file_pointer;

std::set<DWORD> threads_reading(const std::wstring& path) {
  std::set<DWORD> threads;
  for (const RangeRead& read : range_reads) {
    if (read.path == path) threads.insert(read.thread);
  }
  return threads;
}

BOOL WINAPI recording_set_file_pointer(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER moved_to, DWORD method) {
  AcquireSRWLockExclusive(&calls_lock);
  if (method == FILE_BEGIN) positions[file] = static_cast<uint64_t>(distance.QuadPart);
  ReleaseSRWLockExclusive(&calls_lock);
  return real_set_file_pointer(file, distance, moved_to, method);
}

BOOL WINAPI recording_read_file(HANDLE file, LPVOID bytes, DWORD count, LPDWORD got, LPOVERLAPPED at) {
  AcquireSRWLockExclusive(&calls_lock);
  std::wstring path = read_handles.count(file) != 0 ? read_handles[file] : L"";
  range_reads.push_back({path, GetCurrentThreadId(), positions[file], count});
  bool alone = path == ranged_path && threads_reading(path).size() < 2;
  ReleaseSRWLockExclusive(&calls_lock);
  for (ULONGLONG start = GetTickCount64(); alone && GetTickCount64() - start < 2000; Sleep(1)) {
    AcquireSRWLockShared(&calls_lock);
    alone = threads_reading(path).size() < 2;
    ReleaseSRWLockShared(&calls_lock);
  }
  BOOL read = real_read_file(file, bytes, count, got, at);
  AcquireSRWLockExclusive(&calls_lock);
  positions[file] += *got;
  ReleaseSRWLockExclusive(&calls_lock);
  return read;
}

// A file of three ranges and a bit: its ranges are tasks of their own, which two workers
// share, each through a handle of its own, and whose CRC-32s together decide. A byte
// changed in any range is found, and the file rewritten.
TEST(WarmCheck, ALargeFileIsCheckedInRangesOnSeveralWorkers) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  if (system.dwNumberOfProcessors < 2) GTEST_SKIP() << "one processor: the check runs on one thread";
  std::wstring target = join(scratch_directory(), L"target");
  const uint64_t size = 3 * kRangeBytes + 12345;
  const std::vector<PayloadEntry> entries = {{u"probe.exe", read_file(probe_path())},
                                             {u"large.bin", random_bytes(size, 4)}};
  const std::string payload = build_payload(entries);
  const std::optional<std::string> index = entry_index_of_payload(payload);
  std::wstring large = join(target, L"large.bin");
  warm_unpack(target, payload, std::nullopt);
  struct State {
    const char* what;
    uint64_t changed_at;  // the byte changed, or `size` for none
    bool in_place;
  } states[] = {
      {"every byte in place", size, true},
      {"a byte changed in the second range", kRangeBytes + kRangeBytes / 2, false},
      {"the last byte changed, in the last range", size - 1, false},
      {"the first byte changed", 0, false},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.what);
    if (state.changed_at < size) {
      std::string changed = entries[1].content;
      changed[state.changed_at] ^= 0x40;
      write_file(large, changed);
    }
    FileCalls calls;
    ScopedImportReplacement reading("KERNEL32.dll", "ReadFile", reinterpret_cast<void*>(recording_read_file));
    real_read_file = reading.original<decltype(&ReadFile)>();
    ScopedImportReplacement seeking("KERNEL32.dll", "SetFilePointerEx",
                                    reinterpret_cast<void*>(recording_set_file_pointer));
    real_set_file_pointer = seeking.original<decltype(&SetFilePointerEx)>();
    range_reads.clear();
    positions.clear();
    ranged_path = large;
    EXPECT_EQ(warm_unpack(target, payload, index), state.in_place);
    ranged_path.clear();
    EXPECT_GE(threads_reading(large).size(), 2u) << "the ranges were read on one thread, so sharing was not tested";
    EXPECT_LE(std::count(reads.begin(), reads.end(), large), 2) << "opened more than once per worker";
    // Read once, every byte: the blocks of all ranges together tile the file.
    std::vector<std::pair<uint64_t, uint64_t>> blocks;
    for (const RangeRead& read : range_reads) {
      if (read.path == large) blocks.push_back({read.offset, read.bytes});
    }
    std::sort(blocks.begin(), blocks.end());
    uint64_t covered = 0;
    for (const auto& [offset, bytes] : blocks) {
      EXPECT_EQ(offset, covered);
      covered = offset + bytes;
    }
    EXPECT_EQ(covered, size);
    EXPECT_EQ(writes, state.in_place ? std::vector<std::wstring>{} : std::vector<std::wstring>{large});
    expect_tree(target, entries);
  }
}

TEST(WarmCheck, WhereIndexAndPayloadDisagreeTheReuseCheckDecides) {
  std::wstring target = join(scratch_directory(), L"target");
  const std::string payload = build_payload(app_entries());
  const std::vector<EntryHeader> headers = entry_headers(app_entries());
  struct Case {
    const char* what;
    std::function<void(std::vector<EntryHeader>&)> change;
    std::vector<std::u16string> read_twice;  // by the check, then by the reuse check
    std::vector<std::u16string> read_once_more;  // by the reuse check alone
  } cases[] = {
      {"a checksum differs", [](auto& h) { h[2].checksum ^= 2; }, {u"lib\\two.txt"}, {}},
      {"a size differs", [](auto& h) { h[4].size += 1; }, {u"data\\three.bin"}, {}},
      {"a name differs", [](auto& h) { h[2].name = u"lib\\other.txt"; }, {}, {u"lib\\two.txt"}},
      {"the last entry is missing", [](auto& h) { h.pop_back(); }, {}, {u"data\\three.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    warm_unpack(target, payload, std::nullopt);
    // One file that both agree on is cut short, so that the payload is decoded.
    write_file(join(target, L"lib\\one.bin"), "short");
    std::vector<EntryHeader> changed = headers;
    c.change(changed);
    FileCalls calls;
    EXPECT_FALSE(warm_unpack(target, payload, lay_out_entry_index(changed, payload)));
    std::vector<std::wstring> expected_reads;
    for (const EntryHeader& entry : changed) {
      if (entry.size != 0) expected_reads.push_back(join(target, wide(entry.name)));
    }
    for (const std::u16string& name : c.read_twice) expected_reads.push_back(join(target, wide(name)));
    for (const std::u16string& name : c.read_once_more) expected_reads.push_back(join(target, wide(name)));
    EXPECT_EQ(FileCalls::sorted(reads), FileCalls::sorted(expected_reads));
    EXPECT_EQ(writes, std::vector<std::wstring>{join(target, L"lib\\one.bin")});
    expect_tree(target, app_entries());
  }
}

// An index bound to its payload may still say anything of a file's size. One of 2^62 bytes
// would be 2^39 ranges: the first range that finds the file of another size ends its
// check, and the ranges not yet handed out are dropped, so the check ends at once.
TEST(WarmCheck, AFileOfAnySizeIsFoundWantingByItsFirstRanges) {
  std::wstring target = join(scratch_directory(), L"target");
  const std::string payload = build_payload(app_entries());
  warm_unpack(target, payload, std::nullopt);
  std::vector<EntryHeader> headers = entry_headers(app_entries());
  headers[4].size = uint64_t{1} << 62;
  FileCalls calls;
  EXPECT_FALSE(warm_unpack(target, payload, lay_out_entry_index(headers, payload)));
  // Opened by each worker that took one of its ranges, then by the reuse check.
  EXPECT_LE(std::count(reads.begin(), reads.end(), join(target, L"data\\three.bin")), 3);
  EXPECT_TRUE(writes.empty());
  expect_tree(target, app_entries());
}

// A payload of the same size as the one the index describes but with other bytes, as a
// resource editor leaves it when the new content happens to compress to the same length:
// only the payload's hash tells them apart, and the index is then not used at all.
TEST(WarmCheck, AnIndexOfOtherBytesOfTheSameSizeIsDropped) {
  std::wstring target = join(scratch_directory(), L"target");
  const std::string payload = build_payload(app_entries());
  std::vector<PayloadEntry> other_entries = app_entries();
  other_entries[4].content[1000] ^= 1;
  const std::string other_payload = build_payload(other_entries);
  ASSERT_EQ(other_payload.size(), payload.size()) << "the fixture needs payloads of one size";
  ASSERT_NE(other_payload, payload);
  warm_unpack(target, payload, std::nullopt);

  FileCalls calls;
  EXPECT_FALSE(warm_unpack(target, other_payload, entry_index_of_payload(payload)));
  EXPECT_EQ(writes, std::vector<std::wstring>{join(target, L"data\\three.bin")});
  expect_tree(target, other_entries);
}

const ChildScenario too_long_for_the_check("warm check of a full path of 4096 units", [] {
  std::wstring scratch = _wgetenv(L"SCRATCH");
  stand_in = join(scratch, L"stand-in.bin");
  std::string payload = build_payload({{u"a", "first"}, {u"f.bin", "content"}});
  ServedResources served(payload, entry_index_of_payload(payload));
  start_reading(payload);
  start_unpacking(target_for(scratch, 4096));
  FileCalls calls;
  bool indexed = find_entry_index();
  bool in_place = files_in_place(ReuseCheck::kContent);
  for (const std::wstring& path : reads) print(L"read " + std::to_wstring(path.size()) + L"\n");
  print(std::wstring(L"indexed ") + (indexed ? L"yes" : L"no") + L", in place " + (in_place ? L"yes" : L"no") + L"\n");
  unpack_payload(writers_for_files_to_write());
});

TEST(WarmCheck, AFullPathTooLongForItsBufferIsLeftToTheUnpackLoop) {
  std::wstring scratch = scratch_directory();
  RunOptions options;
  options.set_environment[L"SCRATCH"] = scratch;
  RunResult run = run_child_scenario("warm check of a full path of 4096 units", options);
  // The check reads the first entry's file alone; the loop writes that entry without
  // reading it again, and stops at the second before any file call, as without an index.
  EXPECT_EQ(run.exit_code, static_cast<DWORD>(kAbnormalStopStatus));
  EXPECT_EQ(run.out, "read 4092\nindexed yes, in place no\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(join(scratch, L"stand-in.bin")), "first");
}

const ChildScenario whole_run("a whole run", [] {
  std::string payload = build_payload(app_entries());
  std::optional<std::string> index;
  if (_wgetenv(L"INDEXED")[0] == L'1') index = entry_index_of_payload(payload);
  ServedResources served(payload, index);
  decoders_made = 0;
  int status = run_launcher(L"{TEMP}\\.onefile_cache", BuildSettings{}, kUnpackWritersByFiles);
  print(L"status " + std::to_wstring(status) + L", decoders made: " + std::to_wstring(decoders_made) + L"\n");
  ExitProcess(0);
});

TEST(WarmRun, AGoodCacheStartsTheChildWithoutADecoder) {
  std::wstring scratch = scratch_directory();
  const std::string payload = build_payload(app_entries());
  struct Case {
    const char* what;
    bool indexed;
    bool one_file_changed;
    int decoders;
  } cases[] = {
      {"a good cache with the index", true, false, 0},
      {"a file changed, with the index", true, true, 1},
      {"a good cache without an index", false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring temp = join(scratch, L"temp");
    std::wstring cache = join(temp, L".onefile_cache");
    remove_tree(temp);
    CreateDirectoryW(temp.c_str(), nullptr);
    warm_unpack(cache, payload, std::nullopt);
    if (c.one_file_changed) write_file(join(cache, L"lib\\two.txt"), "changed");
    RunOptions options = in_temp(temp);
    options.set_environment = {{L"INDEXED", c.indexed ? L"1" : L"0"},
                               {L"PROBE_REPORT", join(scratch, L"report.txt")},
                               {L"PROBE_STDOUT", L"child ran\n"}};
    RunResult run = run_child_scenario("a whole run", options);
    EXPECT_EQ(run.out, "child ran\nstatus 0, decoders made: " + std::to_string(c.decoders) + "\n");
    EXPECT_EQ(run.err, "");
    expect_tree(cache, app_entries());
  }
}

}  // namespace
}  // namespace onefile::test
