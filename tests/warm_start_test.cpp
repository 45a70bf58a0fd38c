// Later starts over a filled target directory, as a user meets them: real packed
// launchers with and without their entry index, a real child, real files.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "format/entry_index.h"
#include "packer/payload_writing/entry_index_writer.h"
#include "unpacking/warm_check.h"
#include "tests/support/app_trees.h"
#include "tests/support/payload_kit.h"
#include "tests/support/shown_messages.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

const std::string& probe_bytes() {
  static const std::string bytes = read_file(probe_path());
  return bytes;
}

std::wstring wide(const std::u16string& name) { return std::wstring(name.begin(), name.end()); }

// One launcher in its own folder, with its own TMP: its cache is <folder>\temp\.onefile_cache.
struct Bench {
  std::wstring folder, temp, cache, launcher, report;

  explicit Bench(const std::wstring& folder_path)
      : folder(folder_path),
        temp(join(folder, L"temp")),
        cache(join(temp, L".onefile_cache")),
        launcher(join(folder, L"launcher.exe")),
        report(join(folder, L"report.txt")) {
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW(temp.c_str(), nullptr);
  }
  // Runs the launcher; the probe writes its report aside and says "ran" on standard output.
  RunResult run() const {
    DeleteFileW(report.c_str());
    RunOptions options = in_temp(temp);
    options.set_environment = {{L"PROBE_REPORT", report}, {L"PROBE_STDOUT", L"ran"}};
    RunResult result = run_program(launcher, options);
    EXPECT_FALSE(result.timed_out);
    return result;
  }
  std::wstring path(const std::u16string& name) const { return join(cache, wide(name)); }
};

void expect_child_ran(const RunResult& run) {
  EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
  EXPECT_EQ(run.out, "ran");
  EXPECT_EQ(run.err, "");
}

void set_old_time(const std::wstring& path) { set_last_write(path, kOldTime); }

bool has_old_time(const std::wstring& path) {
  FILETIME written = last_write(path);
  return CompareFileTime(&written, &kOldTime) == 0;
}

std::vector<PayloadEntry> app(uint64_t seed) {
  std::vector<PayloadEntry> entries{{u"probe.exe", probe_bytes()}};
  for (PayloadEntry& entry : text_file_entries(60, 6, seed)) entries.push_back(std::move(entry));
  entries.push_back({u"lib\\large.bin", random_bytes(1500000, seed)});
  entries.push_back({u"lib\\empty.dat", ""});
  return entries;
}

// The index is bound to a payload that cannot be decoded: a start that decoded anything
// would stop with the decode message.
TEST(WarmStart, AGoodCacheStartsTheChildWithoutDecodingAnything) {
  Bench bench(scratch_directory());
  const std::vector<PayloadEntry> entries = app(1);
  const std::string payload = build_payload(entries);
  make_launcher(payload, bench.launcher);
  expect_child_ran(bench.run());

  const std::string cut = payload.substr(0, 200);
  make_launcher_with_index(cut, lay_out_entry_index(entry_headers(entries), cut), bench.launcher);
  expect_child_ran(bench.run());
  expect_tree(bench.cache, entries);

  // The same launcher over a cache with a file missing must decode, and cannot.
  DeleteFileW(bench.path(entries[5].name).c_str());
  RunResult decoding = bench.run();
  EXPECT_EQ(decoding.exit_code, 2u);
  EXPECT_EQ(decoding.out, "Error, couldn't decode attached data.\r\n");
}

TEST(WarmStart, ExactlyTheChangedAndMissingFilesAreRewritten) {
  Bench bench(scratch_directory());
  const std::vector<PayloadEntry> entries = app(2);
  make_launcher(build_payload(entries), bench.launcher);
  expect_child_ran(bench.run());
  // Text file i is entry i + 1, in folder i % 6: a few files are changed or deleted one
  // by one, and the ten files of folder 5 go with their folder.
  std::wstring stray = join(bench.cache, L"not-in-the-payload.txt");
  write_file(stray, "left alone");
  std::map<std::u16string, std::function<void(const std::wstring&)>> changes = {
      {entries[1].name, [&](const std::wstring& path) { write_file(path, entries[2].content); }},
      {entries[2].name, [&](const std::wstring& path) {
         std::string content = entries[2].content;
         content[content.size() / 2] ^= 0x20;
         write_file(path, content);
       }},
      {entries[3].name, [](const std::wstring& path) { write_file(path, ""); }},
      {entries[4].name, [](const std::wstring& path) { DeleteFileW(path.c_str()); }},
      {u"lib\\large.bin", [&](const std::wstring& path) { write_file(path, random_bytes(1500000, 99)); }},
      {u"lib\\empty.dat", [](const std::wstring& path) { write_file(path, "not empty"); }},
  };
  for (const auto& [name, change] : changes) change(bench.path(name));
  std::u16string gone_folder = entries[6].name.substr(0, entries[6].name.rfind(u'\\'));
  remove_tree(bench.path(gone_folder));
  RemoveDirectoryW(bench.path(gone_folder).c_str());
  // Every file left, changed ones included, bears a time in the past: a file that bears
  // another time afterwards is one the launcher wrote.
  for (const std::wstring& file : list_tree(bench.cache)) set_old_time(join(bench.cache, file));

  expect_child_ran(bench.run());
  std::set<std::string> rewritten, wanting;
  for (const PayloadEntry& entry : entries) {
    std::string name = narrow(wide(entry.name));
    if (!has_old_time(bench.path(entry.name))) rewritten.insert(name);
    if (changes.count(entry.name) != 0 || entry.name.rfind(gone_folder + u"\\", 0) == 0) wanting.insert(name);
  }
  EXPECT_EQ(rewritten, wanting);
  EXPECT_TRUE(has_old_time(stray));
  EXPECT_EQ(read_file(stray), "left alone");
  DeleteFileW(stray.c_str());
  expect_tree(bench.cache, entries);
}

// A program of 40 MB, which the warm check reads in ranges on several workers: left in
// place while whole, and rewritten when one byte deep inside it, in its second range,
// differs.
TEST(WarmStart, ALargeFileIsReusedWholeAndRewrittenForOneByteInItsSecondRange) {
  Bench bench(scratch_directory());
  const std::vector<PayloadEntry> entries = {{u"probe.exe", probe_bytes()}, {u"runtime.bin", random_bytes(40000000, 3)}};
  const uint64_t second_range_middle = kRangeBytes + kRangeBytes / 2;
  ASSERT_GE(entries[1].content.size(), 2 * kRangeBytes) << "the file must be large enough to be checked in ranges";
  make_launcher(build_payload(entries), bench.launcher);
  expect_child_ran(bench.run());
  std::wstring large = bench.path(u"runtime.bin");
  struct State {
    const char* what;
    bool changed;
  } states[] = {{"the file whole", false}, {"a byte in its second range changed", true}};
  for (const State& state : states) {
    SCOPED_TRACE(state.what);
    if (state.changed) {
      std::string content = entries[1].content;
      content[second_range_middle] ^= 0x01;
      write_file(large, content);
    }
    set_old_time(large);
    expect_child_ran(bench.run());
    EXPECT_EQ(has_old_time(large), !state.changed);
    EXPECT_TRUE(read_file(large) == entries[1].content);
  }
}

// Someone replaced the payload with the Windows resource API after packing; the index
// beside it still describes the old one.
TEST(WarmStart, AnIndexNotBoundToItsPayloadIsIgnored) {
  Bench bench(scratch_directory());
  std::vector<PayloadEntry> old_entries = {{u"probe.exe", probe_bytes()}, {u"a.txt", "old"}, {u"b.bin", random_bytes(5000, 1)}};
  std::vector<PayloadEntry> new_entries = {{u"probe.exe", probe_bytes()}, {u"a.txt", "new"}, {u"b.bin", random_bytes(5000, 2)},
                                           {u"c.txt", "added"}};
  std::wstring packed = make_launcher(build_payload(old_entries), join(bench.folder, L"packed.exe"));
  std::wstring old_launcher = bench.launcher;
  bench.launcher = packed;
  expect_child_ran(bench.run());
  bench.launcher = old_launcher;
  const std::string new_payload = build_payload(new_entries);
  make_launcher_with_windows_api(new_payload, bench.launcher, packed);

  // The index is still there, whole, and describes the old payload.
  HMODULE image = LoadLibraryExW(bench.launcher.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(image, nullptr);
  HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(kEntryIndexResourceId), RT_RCDATA);
  ASSERT_NE(found, nullptr) << "replacing the payload took the index away";
  const auto* index = static_cast<const unsigned char*>(LockResource(LoadResource(image, found)));
  EXPECT_TRUE(entry_index_well_formed(index, SizeofResource(image, found)));
  EXPECT_FALSE(entry_index_bound(index, reinterpret_cast<const unsigned char*>(new_payload.data()), new_payload.size()));
  FreeLibrary(image);

  expect_child_ran(bench.run());
  expect_tree(bench.cache, new_entries);
}

std::string little_endian(uint64_t value, size_t bytes) {
  std::string out;
  for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// The index with its own hash made again over what came before it.
std::string rehashed(std::string index) {
  index.resize(index.size() - kEntryIndexHashBytes);
  return index + little_endian(entry_index_hash(index.data(), index.size()), kEntryIndexHashBytes);
}

std::string with_count(std::string index, uint32_t count) {
  index.replace(kEntryIndexHeaderBytes - 4, 4, little_endian(count, 4));
  return rehashed(index);
}

// What a run leaves and says: every file under the folder with its bytes, the exit code,
// the output and where the child ran from.
struct Outcome {
  std::map<std::wstring, std::string> files;
  DWORD exit_code;
  std::string out, err;
  std::wstring child_module;
  bool operator==(const Outcome& other) const {
    return files == other.files && exit_code == other.exit_code && out == other.out && err == other.err &&
           child_module == other.child_module;
  }
};

Outcome outcome_of(const Bench& bench) {
  Outcome outcome;
  RunResult run = bench.run();
  outcome.exit_code = run.exit_code;
  outcome.out = run.out;
  outcome.err = run.err;
  if (file_exists(bench.report)) outcome.child_module = parse_probe_report(read_file(bench.report)).module;
  for (const std::wstring& file : list_tree(bench.temp)) outcome.files[file] = read_file(join(bench.temp, file));
  return outcome;
}

TEST(WarmStart, AMalformedIndexChangesNothing) {
  Bench bench(scratch_directory());
  const std::vector<PayloadEntry> entries = {
      {u"probe.exe", probe_bytes()}, {u"a.txt", "first"}, {u"dir\\b.bin", random_bytes(40000, 3)}, {u"c.txt", ""}};
  const std::string payload = build_payload(entries);
  const std::string good = *entry_index_of_payload(payload);
  // A copy of the child where a name that climbs out of the target would find it.
  std::vector<EntryHeader> climbing = entry_headers(entries);
  climbing[0].name = u"..\\outside\\probe.exe";
  std::vector<EntryHeader> absolute = entry_headers(entries);
  absolute[0].name = u"T:\\outside\\probe.exe";
  std::string flipped_size = good;
  flipped_size[kEntryIndexHeaderBytes + 2 + 2 * 9] ^= 1;  // the first entry's size
  std::string flipped_hash = good;
  flipped_hash.back() ^= 1;
  const struct {
    const char* what;
    std::string index;
  } cases[] = {
      {"an empty resource", ""},
      {"cut by its last byte", good.substr(0, good.size() - 1)},
      {"cut after its header", good.substr(0, kEntryIndexHeaderBytes)},
      {"a count one more", with_count(good, static_cast<uint32_t>(entries.size() + 1))},
      {"a count one less", with_count(good, static_cast<uint32_t>(entries.size() - 1))},
      {"a size changed under the index's hash", flipped_size},
      {"the index's own hash wrong", flipped_hash},
      {"a name that climbs out of the target", lay_out_entry_index(climbing, payload)},
      {"an absolute name", lay_out_entry_index(absolute, payload)},
  };
  const struct {
    const char* what;
    std::function<void()> make;
  } states[] = {
      {"every file in place", [] {}},
      {"a file changed and one missing",
       [&] {
         write_file(bench.path(u"a.txt"), "other");
         DeleteFileW(bench.path(u"dir\\b.bin").c_str());
       }},
  };
  for (const auto& state : states) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(state.what) + ", " + c.what);
      std::vector<Outcome> outcomes;
      for (bool with_index : {false, true}) {
        remove_tree(bench.temp);
        CreateDirectoryW(join(bench.temp, L"outside").c_str(), nullptr);
        write_file(join(bench.temp, L"outside\\probe.exe"), probe_bytes());
        make_launcher_with_index(payload, std::nullopt, bench.launcher);
        bench.run();
        state.make();
        make_launcher_with_index(payload, with_index ? std::optional<std::string>(c.index) : std::nullopt, bench.launcher);
        outcomes.push_back(outcome_of(bench));
      }
      EXPECT_EQ(outcomes[0].exit_code, 0u);
      EXPECT_EQ(outcomes[0].child_module, bench.path(u"probe.exe"));
      EXPECT_TRUE(outcomes[1] == outcomes[0]) << "with the index: status " << outcomes[1].exit_code << ", child "
                                              << narrow(outcomes[1].child_module) << "\n"
                                              << outcomes[1].out << outcomes[1].err;
    }
  }
}

// A job that ends whatever runs in it when the test is done with it.
class Job {
 public:
  Job() : handle_(CreateJobObjectW(nullptr, nullptr)) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(handle_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  ~Job() { CloseHandle(handle_); }
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

// An application with an empty data file, started while an earlier instance of it still
// runs and holds that file open for reading, without letting others write it: the reuse
// check and the warm check both take the empty file as in place.
TEST(EmptyFileMend, ASecondInstanceStartsWhileTheFirstHoldsAnEmptyFileOpen) {
  std::wstring scratch = scratch_directory();
  std::vector<PayloadEntry> entries = {{u"probe.exe", probe_bytes()}, {u"data\\empty.txt", ""}, {u"data\\full.txt", "x"}};
  const std::string payload = build_payload(entries);
  for (bool with_index : {false, true}) {
    SCOPED_TRACE(with_index ? "with the entry index" : "without an entry index");
    Bench bench(join(scratch, with_index ? L"indexed" : L"plain"));
    make_launcher_with_index(payload, with_index ? entry_index_of_payload(payload) : std::nullopt, bench.launcher);
    std::wstring empty = bench.path(u"data\\empty.txt");

    Job first_instance;
    RunOptions first = in_temp(bench.temp);
    first.job = first_instance.handle();
    first.set_environment = {{L"PROBE_HOLD", empty}, {L"PROBE_REPORT", bench.report}, {L"PROBE_SLEEP_MS", L"120000"}};
    StartedProgram running = start_program(bench.launcher, first);
    ASSERT_NE(wait_for_probe_report(bench.report).pid, 0u) << "the first instance's child never ran";
    FILETIME written = last_write(empty);
    HANDLE rewrite = CreateFileW(empty.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD rewrite_error = GetLastError();
    if (rewrite != INVALID_HANDLE_VALUE) CloseHandle(rewrite);
    ASSERT_EQ(rewrite, INVALID_HANDLE_VALUE) << "the first instance does not hold the empty file";
    ASSERT_EQ(rewrite_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    expect_child_ran(bench.run());
    FILETIME after = last_write(empty);
    EXPECT_EQ(CompareFileTime(&written, &after), 0) << "the second instance wrote the empty file again";
    TerminateJobObject(first_instance.handle(), 0xDEAD);
    finish_program(running, 60000);
  }
}

// An empty entry is matched by the file's size alone, and is otherwise written as any
// other: a file with content is emptied, a missing one made, and a directory in its place
// fails at once with the open message, as ever.
TEST(EmptyFileMend, AnEmptyEntryIsWrittenOverContentOrWhereMissingAndADirectoryFails) {
  std::wstring scratch = scratch_directory();
  std::vector<PayloadEntry> entries = {{u"probe.exe", probe_bytes()}, {u"data\\empty.txt", ""}};
  const std::string payload = build_payload(entries);
  struct State {
    const char* what;
    std::function<void(const std::wstring& path)> make;
    DWORD status;
  } states[] = {
      {"a file with content", [](const std::wstring& path) { write_file(path, "content"); }, 0},
      {"no file", [](const std::wstring& path) { DeleteFileW(path.c_str()); }, 0},
      {"a directory",
       [](const std::wstring& path) {
         DeleteFileW(path.c_str());
         CreateDirectoryW(path.c_str(), nullptr);
       },
       2},
  };
  for (bool with_index : {false, true}) {
    Bench bench(join(scratch, with_index ? L"indexed" : L"plain"));
    make_launcher_with_index(payload, with_index ? entry_index_of_payload(payload) : std::nullopt, bench.launcher);
    expect_child_ran(bench.run());
    std::wstring empty = bench.path(u"data\\empty.txt");
    for (const State& state : states) {
      SCOPED_TRACE(std::string(with_index ? "with the entry index, " : "without an entry index, ") + state.what);
      state.make(empty);
      RunResult run = bench.run();
      if (state.status == 0) {
        expect_child_ran(run);
        expect_tree(bench.cache, entries);
      } else {
        EXPECT_EQ(run.exit_code, state.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, open_failure_shown(empty));
        EXPECT_NE(GetFileAttributesW(empty.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
      }
    }
  }
}

}  // namespace
}  // namespace onefile::test
