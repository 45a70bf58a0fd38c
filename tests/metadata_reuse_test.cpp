// Later starts of a build packed with --reuse-check metadata, as a user meets them: real
// packed launchers, the probe as their child, real files and their times. A file whose
// content changed while its file ID, size and last-write time stayed is what only a read
// of its content can see: left so, it shows a start that trusted the file record; written
// back, it shows a start that read the file.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "base/system_time.h"
#include "format/entry_index.h"
#include "format/file_record.h"
#include "launcher/main_sequence.h"
#include "packer/payload_writing/entry_index_writer.h"
#include "unpacking/metadata_check.h"
#include "unpacking/unpack.h"
#include "tests/support/app_trees.h"
#include "tests/support/child_scenario.h"
#include "tests/support/lock_file_hold.h"
#include "tests/support/packed_apps.h"
#include "tests/support/payload_kit.h"
#include "tests/support/served_resources.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

// Text files of one size each, in three folders and the top one.
std::vector<std::pair<std::wstring, std::string>> app_files(char fill) {
  std::vector<std::pair<std::wstring, std::string>> files;
  const wchar_t* folders[] = {L"", L"lib\\", L"lib\\deep\\", L"data\\"};
  for (int i = 0; i < 24; ++i) {
    files.push_back({folders[i % 4] + std::wstring(L"file") + std::to_wstring(i) + L".txt",
                     std::string(100 + i, fill) + std::to_string(i)});
  }
  return files;
}

// The payload entries of app_files and the probe, as the tree must hold them.
std::vector<PayloadEntry> entries_of(const std::vector<std::pair<std::wstring, std::string>>& files) {
  std::vector<PayloadEntry> entries{{u"probe.exe", read_file(probe_path())}};
  for (const auto& [name, content] : files) entries.push_back({std::u16string(name.begin(), name.end()), content});
  return entries;
}

// What the entry index that `launcher` carries holds: its payload hash and, in its order,
// its entries' names.
struct IndexShown {
  uint64_t payload_hash = 0;
  std::vector<std::u16string> names;
};

IndexShown index_of(const std::wstring& launcher) {
  IndexShown shown;
  HMODULE image = LoadLibraryExW(launcher.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  EXPECT_NE(image, nullptr);
  HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(kEntryIndexResourceId), RT_RCDATA);
  EXPECT_NE(found, nullptr) << "the launcher carries no entry index";
  if (found == nullptr) return shown;
  const auto* index = static_cast<const unsigned char*>(LockResource(LoadResource(image, found)));
  shown.payload_hash = entry_index_payload_hash(index);
  IndexCursor cursor = first_index_entry(index);
  for (IndexEntry entry; next_index_entry(cursor, entry);) {
    std::u16string name;
    for (size_t i = 0; i < entry.name_units; ++i) name.push_back(static_cast<char16_t>(entry.name[2 * i] | entry.name[2 * i + 1] << 8));
    shown.names.push_back(name);
  }
  FreeLibrary(image);
  return shown;
}

// One packed application in a folder of its own, with its own TEMP; its target is
// TEMP\target.
struct Build {
  std::wstring scratch;
  std::wstring temp = join(scratch, L"temp");
  std::wstring target = join(temp, L"target");
  std::wstring record = join(target, kFileRecordName);
  std::vector<std::pair<std::wstring, std::string>> files;
  std::vector<PayloadEntry> entries;
  std::wstring launcher;
  IndexShown index;

  explicit Build(const std::wstring& folder, char fill = 'a', const std::wstring& reuse_check = L"metadata")
      : scratch(folder), files(app_files(fill)), entries(entries_of(files)) {
    CreateDirectoryW(scratch.c_str(), nullptr);
    CreateDirectoryW(temp.c_str(), nullptr);
    std::wstring app = make_probe_app(join(scratch, L"app"), L"probe.exe", files);
    launcher = pack_app(app, L"probe.exe", join(scratch, L"packed.exe"),
                        L"--target-spec \"{TEMP}\\target\" --reuse-check " + reuse_check);
    index = index_of(launcher);
  }
  std::wstring path(const std::wstring& name) const { return join(target, name); }
  // The number of file `i`'s entry in the index and the record.
  uint32_t number_of_file(size_t i) const {
    std::u16string wanted(files[i].first.begin(), files[i].first.end());
    for (uint32_t number = 0; number < index.names.size(); ++number) {
      if (index.names[number] == wanted) return number;
    }
    ADD_FAILURE() << "no entry of file " << i;
    return 0;
  }
  std::wstring path_of_file(size_t i) const { return path(files[i].first); }

  // The probe writes its report aside and says "ran" on standard output.
  RunOptions options() const {
    RunOptions options = in_temp(temp);
    options.set_environment = {{L"PROBE_REPORT", join(scratch, L"report.txt")}, {L"PROBE_STDOUT", L"ran"}};
    return options;
  }
  void start() const {
    RunResult run = run_program(launcher, options());
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
    EXPECT_EQ(run.out, "ran");
    EXPECT_EQ(run.err, "");
  }
  // Every file older than the racy span, then a start that reads them all, finds their
  // times changed, and records them: from here a start reads no unchanged file.
  void settle() const {
    for (const std::wstring& file : list_tree(target)) set_last_write(join(target, file), kOldTime);
    start();
    ASSERT_TRUE(record_whole()) << "the settling start wrote no record";
  }
  bool record_whole() const {
    if (!file_exists(record)) return false;
    std::string bytes = read_file(record);
    return file_record_valid(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), index.payload_hash,
                             static_cast<uint32_t>(index.names.size()));
  }
};

// Other content in the file, which keeps its file ID (written in place), size and time.
void change_unseen(const std::wstring& path) {
  FILETIME time = last_write(path);
  std::string content = read_file(path);
  content[0] ^= 0x20;
  write_file(path, content);
  set_last_write(path, time);
}

TEST(MetadataReuse, AFileWhoseIdSizeAndTimeStayIsNotRead) {
  std::wstring scratch = scratch_directory();
  Build build(join(scratch, L"metadata"));
  build.start();
  build.settle();
  change_unseen(build.path_of_file(3));
  build.start();
  EXPECT_NE(read_file(build.path_of_file(3)), build.files[3].second) << "the start read the file";
  // The same change in a build with the default check is written back.
  Build by_content(join(scratch, L"content"), 'a', L"content");
  by_content.start();
  change_unseen(by_content.path_of_file(3));
  by_content.start();
  expect_tree(by_content.target, by_content.entries);
  EXPECT_FALSE(file_exists(by_content.record)) << "a build with the content check keeps a record";
}

// Files 0 and 4 lie in the top folder, 1 and 5 in lib, 3 in data, every second one from 2
// on in lib\deep.
TEST(MetadataReuse, AFileChangedInIdSizeOrTimeOrGoneIsWrittenAgain) {
  Build build(scratch_directory());
  build.start();
  build.settle();
  // Rewritten by another program, with a new time.
  std::string same_size = build.files[0].second;
  same_size[1] ^= 0x20;
  write_file(build.path_of_file(0), same_size);
  // Of another size, its time set back.
  FILETIME recorded = last_write(build.path_of_file(1));
  write_file(build.path_of_file(1), build.files[1].second + "longer");
  set_last_write(build.path_of_file(1), recorded);
  // Replaced by another file of the same size, given the same time.
  std::wstring replaced = build.path_of_file(3);
  FILETIME replaced_time = last_write(replaced);
  std::wstring replacement = join(build.scratch, L"replacement.txt");
  std::string replacing = build.files[3].second;
  replacing[0] ^= 0x20;
  write_file(replacement, replacing);
  ASSERT_TRUE(MoveFileExW(replacement.c_str(), replaced.c_str(), MOVEFILE_REPLACE_EXISTING));
  set_last_write(replaced, replaced_time);
  // Deleted, and deleted with its folder.
  ASSERT_TRUE(DeleteFileW(build.path_of_file(5).c_str()));
  std::wstring deep = join(build.target, L"lib\\deep");
  remove_tree(deep);
  ASSERT_TRUE(RemoveDirectoryW(deep.c_str()));
  // The control: unchanged in ID, size and time.
  change_unseen(build.path_of_file(4));

  build.start();
  std::vector<PayloadEntry> expected = build.entries;
  expected[1 + 4].content[0] ^= 0x20;
  expect_tree(build.target, expected);
  EXPECT_TRUE(build.record_whole());
}

// Right after a first start every file is as new as the record: a change within the same
// tick as the write cannot hide behind the time, so the next start reads the files.
TEST(MetadataReuse, AFileAsNewAsTheRecordIsReadOnTheNextStart) {
  Build build(scratch_directory());
  build.start();
  std::string bytes = read_file(build.record);
  ASSERT_TRUE(build.record_whole());
  const auto* record = reinterpret_cast<const unsigned char*>(bytes.data());
  uint64_t reference = std::min(ticks_of(last_write(build.record)), file_record_checked_from(record));
  std::wstring racy = build.path_of_file(3);
  RecordedFile recorded = recorded_file(record, build.number_of_file(3));
  ASSERT_EQ(recorded.last_write, ticks_of(last_write(racy)));
  ASSERT_GE(recorded.last_write + kRacyTicks, reference) << "the file is older than the racy span: nothing to show";
  change_unseen(racy);
  build.start();
  expect_tree(build.target, build.entries);
}

TEST(MetadataReuse, AMissingDamagedOrForeignRecordLeadsToAFullReadAndANewRecord) {
  std::wstring scratch = scratch_directory();
  Build foreign_build(join(scratch, L"foreign"), 'b');
  foreign_build.start();
  const std::string foreign = read_file(foreign_build.record);
  const struct {
    const char* what;
    void (*spoil)(const std::wstring& record, const std::string& foreign);
  } cases[] = {
      {"missing", [](const std::wstring& record, const std::string&) { ASSERT_TRUE(DeleteFileW(record.c_str())); }},
      {"damaged", [](const std::wstring& record, const std::string&) {
         std::string bytes = read_file(record);
         bytes[bytes.size() / 2] ^= 0x01;
         write_file(record, bytes);
       }},
      {"another payload's", [](const std::wstring& record, const std::string& other) { write_file(record, other); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Build build(join(scratch, widen(c.what)));
    build.start();
    build.settle();
    change_unseen(build.path_of_file(7));
    c.spoil(build.record, foreign);
    ASSERT_FALSE(build.record_whole());
    build.start();
    expect_tree(build.target, build.entries);
    EXPECT_TRUE(build.record_whole());
  }
}

// Both launchers wait for the lock, held here, before either touches the tree: the one
// that gets it second checks the files and the record the other has just written.
TEST(MetadataReuse, TwoLaunchersAtOnceGiveNoError) {
  Build build(scratch_directory());
  for (const char* when : {"the first start", "a start that finds a file changed"}) {
    SCOPED_TRACE(when);
    LockFileHold lock(build.temp);
    ASSERT_TRUE(lock.held());
    StartedProgram one = start_program(build.launcher, build.options());
    StartedProgram two = start_program(build.launcher, build.options());
    bool went_on = wait_until([&] { return WaitForSingleObject(one.process, 0) != WAIT_TIMEOUT ||
                                           WaitForSingleObject(two.process, 0) != WAIT_TIMEOUT; },
                              1000);
    EXPECT_FALSE(went_on) << "a launcher ended while the lock was held: the two did not run at once";
    lock.release();
    for (StartedProgram* started : {&one, &two}) {
      RunResult run = finish_program(*started, 120000);
      EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
      EXPECT_EQ(run.out, "ran");
      EXPECT_EQ(run.err, "");
    }
    expect_tree(build.target, build.entries);
    EXPECT_TRUE(build.record_whole());
    write_file(build.path_of_file(9), "changed");
  }
}

// A launcher stopped while it writes the record: its run, in this test program, meets a
// WriteFile that writes half the record under its writing name and ends the process.
constexpr DWORD kStoppedStatus = 77;
decltype(&CreateFileW) real_create_file;
decltype(&WriteFile) real_write_file;
HANDLE record_being_written = INVALID_HANDLE_VALUE;

HANDLE WINAPI create_file_noting_record(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                        DWORD disposition, DWORD flags, HANDLE template_file) {
  HANDLE file = real_create_file(path, access, share, security, disposition, flags, template_file);
  std::wstring name(path);
  if (name.size() > wcslen(kFileRecordWritingName) &&
      name.compare(name.size() - wcslen(kFileRecordWritingName), std::wstring::npos, kFileRecordWritingName) == 0) {
    record_being_written = file;
  }
  return file;
}

BOOL WINAPI write_file_stopping_in_record(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED at) {
  if (file == record_being_written) {
    real_write_file(file, bytes, count / 2, written, at);
    TerminateProcess(GetCurrentProcess(), kStoppedStatus);
  }
  return real_write_file(file, bytes, count, written, at);
}

std::vector<PayloadEntry> scenario_entries() { return entries_of(app_files('c')); }

void run_with_metadata_check() {
  std::string payload = build_payload(scenario_entries());
  ServedResources served(payload, entry_index_of_payload(payload));
  BuildSettings settings;
  settings.reuse_check = ReuseCheck::kMetadata;
  print(L"status " + std::to_wstring(run_launcher(L"{TEMP}\\target", settings, kUnpackWritersByFiles)) + L"\n");
}

const ChildScenario whole_run("a run with the metadata check", run_with_metadata_check);
const ChildScenario stopped_run("a run stopped while it writes the record", [] {
  ScopedImportReplacement opens("KERNEL32.dll", "CreateFileW", reinterpret_cast<void*>(create_file_noting_record));
  real_create_file = opens.original<decltype(&CreateFileW)>();
  ScopedImportReplacement writes("KERNEL32.dll", "WriteFile", reinterpret_cast<void*>(write_file_stopping_in_record));
  real_write_file = writes.original<decltype(&WriteFile)>();
  run_with_metadata_check();
});

TEST(MetadataReuse, ALauncherStoppedWhileWritingTheRecordLeavesATreeTheNextStartAccepts) {
  const std::vector<PayloadEntry> entries = scenario_entries();
  const std::string payload = build_payload(entries);
  const std::string index = *entry_index_of_payload(payload);
  const auto* index_bytes = reinterpret_cast<const unsigned char*>(index.data());
  for (bool with_old_record : {false, true}) {
    SCOPED_TRACE(with_old_record ? "a record there before" : "the first record");
    std::wstring temp = join(scratch_directory(), L"temp");
    CreateDirectoryW(temp.c_str(), nullptr);
    std::wstring target = join(temp, L"target");
    std::wstring record = join(target, kFileRecordName), writing = join(target, kFileRecordWritingName);
    auto record_whole = [&] {
      std::string bytes = read_file(record);
      return file_record_valid(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                               entry_index_payload_hash(index_bytes), entry_index_count(index_bytes));
    };
    std::string old_record;
    if (with_old_record) {
      ASSERT_NE(run_child_scenario("a run with the metadata check", in_temp(temp)).out.find("status 0\n"), std::string::npos);
      ASSERT_TRUE(record_whole());
      old_record = read_file(record);
      ASSERT_TRUE(DeleteFileW(join(target, L"data\\file3.txt").c_str()));
    }

    RunResult stopped = run_child_scenario("a run stopped while it writes the record", in_temp(temp));
    ASSERT_EQ(stopped.exit_code, kStoppedStatus) << "the run was not stopped in the record: " << stopped.out;
    EXPECT_LT(read_file(writing).size(), file_record_bytes(entry_index_count(index_bytes)));
    EXPECT_EQ(file_exists(record), with_old_record);
    if (with_old_record) EXPECT_TRUE(read_file(record) == old_record) << "the old record was touched";

    RunResult next = run_child_scenario("a run with the metadata check", in_temp(temp));
    EXPECT_NE(next.out.find("status 0\n"), std::string::npos) << next.out << next.err;
    expect_tree(target, entries);
    EXPECT_TRUE(record_whole());
  }
}

}  // namespace
}  // namespace onefile::test
