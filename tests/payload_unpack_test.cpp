// Unpacking as a user meets it: real launchers made from payloads, run under their own
// TMP, writing into "{TEMP}\.onefile_cache" and starting the probe child.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/report.h"
#include "tests/support/app_trees.h"
#include "tests/support/entry_name_cases.h"
#include "tests/support/payload_kit.h"
#include "tests/support/shown_messages.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

// Tests match this as a prefix with rfind(..., 0), so the error number and text that follow the
// opening bracket are left unchecked.
constexpr char kLaunchMessageStart[] = "Error, couldn't launch child ([Error ";
constexpr DWORD kReported = kReportedFailureStatus;

// The probe is read from disk on the first call only. Later calls hand out the same string by
// reference, so callers that need other bytes must copy it, as the damage test does when it
// appends an overlay.
const std::string& probe_bytes() {
  static const std::string bytes = read_file(probe_path());
  return bytes;
}

// The folder a launcher given TMP=`temp` unpacks into: its temporary folder as
// GetTempPathW reports it, without the trailing backslash, then ".onefile_cache".
std::wstring cache_for(const std::wstring& temp) {
  // A Windows environment variable holds at most 32,767 characters, so with the terminator any TMP
  // fits and the saved value is whole.
  wchar_t saved[32768];
  DWORD had = GetEnvironmentVariableW(L"TMP", saved, 32768);
  // GetTempPathW looks at the calling process's own environment and tries TMP first, so the test
  // process has to take on the launcher's TMP for a moment. The change is process-wide: no other
  // thread should depend on TMP between here and the restore below.
  SetEnvironmentVariableW(L"TMP", temp.c_str());
  wchar_t folder[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  // A length of zero means there was no value to save. Null then deletes the variable, so the
  // bench's folder does not stay behind as this process's TMP.
  SetEnvironmentVariableW(L"TMP", had != 0 ? saved : nullptr);
  std::wstring result(folder, length);
  while (!result.empty() && result.back() == L'\\') result.pop_back();
  return result + L"\\.onefile_cache";
}

// One launcher in its own folder, with its own TMP inside that folder.
struct Bench {
  std::wstring folder, temp, cache, launcher;

  // CreateDirectoryW makes one level at a time, so the folder comes before its temp folder. Its
  // result is ignored, which lets a folder that already exists be used. The cache path is only
  // computed: the launcher has to make that folder, and tests that plant files in it create it
  // first.
  explicit Bench(const std::wstring& folder_path) : folder(folder_path) {
    CreateDirectoryW(folder.c_str(), nullptr);
    temp = join(folder, L"temp");
    CreateDirectoryW(temp.c_str(), nullptr);
    cache = cache_for(temp);
  }
  // Each call writes launcher.exe anew but leaves the temp folder alone, so a second call on the
  // same bench meets the cache the first one left. The reuse and repair tests depend on this;
  // tests of a cold start need a fresh bench per variant.
  RunResult run(const std::string& payload) {
    launcher = make_launcher(payload, join(folder, L"launcher.exe"));
    RunResult result = run_program(launcher, in_temp(temp));
    EXPECT_FALSE(result.timed_out);
    return result;
  }
  std::wstring path(const std::wstring& name) const { return join(cache, name); }
};

// Builds the listing that list_tree should return, in sorted order. The probe is skipped in the
// loop and added once afterwards, so the result names it even when the entries do not.
std::vector<std::wstring> names_of(const std::vector<PayloadEntry>& entries) {
  std::vector<std::wstring> names;
  for (const PayloadEntry& entry : entries) {
    if (entry.name != u"probe.exe") names.push_back(std::wstring(entry.name.begin(), entry.name.end()));
  }
  names.push_back(L"probe.exe");
  std::sort(names.begin(), names.end());
  return names;
}

// Comparing the whole listing catches stray files as well as absent ones; the loop then checks the
// bytes. Contents are compared inside EXPECT_TRUE so that a mismatch prints the name and not the
// binary data.
void expect_unpacked(const Bench& bench, const std::vector<PayloadEntry>& entries) {
  EXPECT_EQ(list_tree(bench.cache), names_of(entries));
  for (const PayloadEntry& entry : entries) {
    std::wstring name(entry.name.begin(), entry.name.end());
    EXPECT_TRUE(read_file(bench.path(name)) == entry.content) << narrow(name);
  }
}

// An exit code of 0 alone would not show that the child started. The probe prints its command line
// on standard output, so that text is the evidence.
void expect_probe_ran(const RunResult& run) {
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_NE(run.out.find("command_line="), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
}

TEST(PayloadUnpack, TheOneFileExampleWritesItsFileAndMakesItTheChild) {
  // The builder's own test pins this list to the 29 bytes of the example.
  const std::string list = build_entry_list({{u"a.txt", "abc"}});
  Bench bench(scratch_directory());
  RunResult run = bench.run(wrap_payload(compress_frame(list, {})));
  EXPECT_EQ(list_tree(bench.cache), std::vector<std::wstring>{L"a.txt"});
  EXPECT_EQ(read_file(bench.path(L"a.txt")), "abc");
  // a.txt is no program, so starting it as the child fails: it was the child executable.
  EXPECT_EQ(run.exit_code, kReported);
  EXPECT_EQ(run.err.rfind(kLaunchMessageStart, 0), 0u) << run.err;
}

TEST(PayloadUnpack, AnEmptyListWritesNothingAndLeavesNoChild) {
  Bench bench(scratch_directory());
  RunResult run = bench.run(build_payload({}));
  EXPECT_TRUE(list_tree(bench.temp).empty());
  // list_tree names files and not folders, so an empty cache folder would pass the check above.
  // This line asks about the folder itself.
  EXPECT_FALSE(file_exists(bench.cache));
  EXPECT_EQ(run.exit_code, kReported);
  EXPECT_EQ(run.err.rfind(kLaunchMessageStart, 0), 0u) << run.err;
}

TEST(PayloadUnpack, EntriesLandByteForByteWithOrWithoutTrailer) {
  const std::vector<PayloadEntry> entries = {
      {u"probe.exe", probe_bytes()},
      {u"odd.bin", "xyz"},  // the next name starts at an odd offset of the list
      {u"after odd.txt", "read from an odd offset"},
      {u"empty.txt", ""},
      {u"crc of 0.bin", std::string("\x9d\x0a\xd9\x6d", 4)},  // stored as 1, like the empty file
      {u"a\\b\\c\\deep.txt", "several levels under a missing target"},
      {u"block.bin", random_bytes(32768, 1)},
      {u"block and one.bin", random_bytes(32769, 2)},
      {u"a\\mixed.bin", random_bytes(300000, 3) + std::string(300000, 'z')},
  };
  // The list is compressed once, so the two variants differ in nothing but the trailer. Each gets
  // its own bench, or the second would find its files already in place.
  const std::string frame = compress_frame(build_entry_list(entries), {});
  std::wstring scratch = scratch_directory();
  for (bool trailer : {true, false}) {
    SCOPED_TRACE(trailer ? "with trailer" : "without trailer");
    Bench bench(join(scratch, trailer ? L"trailer" : L"bare"));
    expect_probe_ran(bench.run(wrap_payload(frame, trailer)));
    expect_unpacked(bench, entries);
  }
}

TEST(PayloadUnpack, NamesOf1023UnitsAreReadWholeOneOf1024Stops) {
  const std::u16string a(255, u'a'), b(255, u'b'), c(255, u'c');
  // Three folders of 255 units with their backslashes make 768; 255 more give 1023, and 256 more
  // give 1024. Splitting the name keeps every component of the accepted one within the 255 units
  // NTFS allows.
  const std::u16string name_1023 = a + u"\\" + b + u"\\" + c + u"\\" + std::u16string(255, u'd');
  const std::u16string name_1024 = a + u"\\" + b + u"\\" + c + u"\\" + std::u16string(256, u'd');
  ASSERT_EQ(name_1023.size(), 1023u);
  std::wstring scratch = scratch_directory();

  Bench whole(join(scratch, L"1023"));
  std::vector<PayloadEntry> entries = {{u"probe.exe", probe_bytes()}, {name_1023, "longest name"}};
  expect_probe_ran(whole.run(build_payload(entries)));
  expect_unpacked(whole, entries);

  Bench stopped(join(scratch, L"1024"));
  RunResult run = stopped.run(build_payload({{u"probe.exe", probe_bytes()}, {name_1024, "never written"}}));
  // This is a different status from kReported, and both streams stay empty: the overlong name ends
  // the run without any message. The probe unpacked before it remains, and not even the first
  // folder of the name has been made.
  EXPECT_EQ(run.exit_code, static_cast<DWORD>(kAbnormalStopStatus));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(list_tree(stopped.cache), std::vector<std::wstring>{L"probe.exe"});
  EXPECT_FALSE(file_exists(stopped.path(std::wstring(a.begin(), a.end()))));
}

TEST(PayloadUnpack, UndecodablePayloadsReportTheDecodeMessageAndWriteNothing) {
  const std::string list = build_entry_list({{u"probe.exe", probe_bytes()}, {u"x.txt", "x"}});
  FrameOptions window_28;
  // A window log of 28 asks for 2^28 bytes, 256 MiB, of history. The list inside is the same good
  // one as in the other cases, so the refusal can only come from the frame.
  window_28.window_log = 28;
  const struct {
    const char* what;
    std::string payload;
  } cases[] = {
      {"a window log of 28", wrap_payload(compress_frame(list, window_28))},
      {"a frame that names a dictionary", wrap_payload(name_dictionary(compress_frame(list, {}), 1))},
      {"bytes that are no frame", "QFZ" + list},
  };
  std::wstring scratch = scratch_directory();
  int variant = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench(join(scratch, std::to_wstring(variant++)));
    RunResult run = bench.run(c.payload);
    EXPECT_EQ(run.exit_code, kReported);
    // The decode message goes to standard output, while the launch and open messages are expected
    // on standard error. The checks on both streams keep the two kinds apart.
    EXPECT_EQ(run.out, kDecodeFailureShown);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(list_tree(bench.temp).empty());
  }
}

TEST(PayloadUnpack, APayloadCutInsideTheFrameKeepsWhatCameBeforeAndTheNextRunCompletesIt) {
  const std::vector<PayloadEntry> entries = {
      {u"probe.exe", probe_bytes()}, {u"small.txt", "before the cut"}, {u"big.bin", random_bytes(2 << 20, 4)}};
  const std::string payload = build_payload(entries);
  Bench bench(scratch_directory());
  // Random content hardly compresses, so big.bin takes up about 2 MiB of the payload. Dropping the
  // last 1 MiB therefore cuts inside big.bin, well after the two entries ahead of it.
  RunResult cut = bench.run(payload.substr(0, payload.size() - (1 << 20)));
  EXPECT_EQ(cut.exit_code, kReported);
  EXPECT_EQ(cut.out, kDecodeFailureShown);
  EXPECT_EQ(cut.err, "");
  EXPECT_TRUE(read_file(bench.path(L"probe.exe")) == probe_bytes());
  EXPECT_EQ(read_file(bench.path(L"small.txt")), "before the cut");
  std::string partial = read_file(bench.path(L"big.bin"));
  // Any shorter prefix passes, so the test does not depend on how much had been written when the
  // input ran out.
  EXPECT_LT(partial.size(), entries[2].content.size());
  EXPECT_TRUE(partial == entries[2].content.substr(0, partial.size()));

  // The same bench is used on purpose: the partial big.bin begins with the right bytes, yet it
  // must be completed and not taken for the finished file.
  expect_probe_ran(bench.run(payload));
  expect_unpacked(bench, entries);
}

TEST(PayloadUnpack, BytesAfterTheEndMarkerAreNeverRead) {
  const std::vector<PayloadEntry> entries = {{u"probe.exe", probe_bytes()}, {u"ok.txt", "ok"}};
  const std::string list = build_entry_list(entries);
  std::string after_entry;
  append_entry(after_entry, u"after.txt", "must not appear");
  // The extra entry gets an end marker of its own, so it forms a complete list. If reading went on
  // past the first marker, after.txt would be unpacked and the exact listing in expect_unpacked
  // would show it.
  const std::string after_list = after_entry + std::string(2, '\0');
  const struct {
    const char* what;
    std::string payload;
  } cases[] = {
      {"an entry inside the frame after the end marker", wrap_payload(compress_frame(list + after_list, {}))},
      {"a second frame after the first",
       wrap_payload(compress_frame(list, {}) + compress_frame(after_list, {}))},
      {"bytes that are no frame in place of the trailer", wrap_payload(compress_frame(list, {}), false) + "junk"},
  };
  std::wstring scratch = scratch_directory();
  int variant = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench(join(scratch, std::to_wstring(variant++)));
    expect_probe_ran(bench.run(c.payload));
    expect_unpacked(bench, entries);
  }
}

TEST(PayloadUnpack, TheListMayGoOnInAFurtherFrame) {
  const std::vector<PayloadEntry> entries = {{u"probe.exe", probe_bytes()}, {u"one.txt", "1"}, {u"two.txt", "2"}};
  const std::string list = build_entry_list(entries);
  const size_t split = list.size() - 9;  // inside the entry of two.txt
  Bench bench(scratch_directory());
  // The first frame stops in mid-entry with no end marker, and the second holds the last 9 bytes
  // of the list. The reader has to carry a half-read entry across the boundary, whereas a frame
  // that follows the end marker is ignored.
  expect_probe_ran(bench.run(wrap_payload(compress_frame(list.substr(0, split), {}) +
                                          compress_frame(list.substr(split), {}))));
  expect_unpacked(bench, entries);
}

// The payload with one byte flipped in the middle of `literal`, where the frame carries
// it verbatim (incompressible content travels in raw blocks): the frame still decodes, to
// content that misses its entry's checksum.
std::string flip_literal(std::string payload, const std::string& literal) {
  // The callers pass 64 random bytes, long enough that the first match is the intended place. If
  // nothing matches, the payload comes back unchanged and the caller's ASSERT_NE against the good
  // payload stops the test.
  size_t at = payload.find(literal);
  EXPECT_NE(at, std::string::npos) << "the frame does not carry this content verbatim";
  // For a 64-byte literal this changes byte 32. XOR with a nonzero value always alters the byte
  // and keeps the length.
  if (at != std::string::npos) payload[at + literal.size() / 2] ^= 0x10;
  return payload;
}

TEST(PayloadUnpackDamage, ContentThatMissesItsChecksumIsReportedAndNeverRun) {
  // The probe with bytes after its image, which Windows ignores: flipped, it would still run.
  const std::string overlay = random_bytes(65536, 7), later = random_bytes(100000, 8);
  const std::vector<PayloadEntry> entries = {
      {u"probe.exe", probe_bytes() + overlay}, {u"a.txt", "first"}, {u"lib\\b.bin", later}, {u"z.txt", "after"}};
  const std::string good = build_payload(entries);
  const struct {
    const char* what;
    // Index into `entries` of the one that was flipped. With 2, the probe and a.txt must be
    // intact, lib\b.bin damaged and z.txt absent; with 0, all three later entries must be absent.
    size_t damaged;
    std::string payload;
  } cases[] = {
      {"the first entry", 0, flip_literal(good, overlay.substr(30000, 64))},
      {"a later entry", 2, flip_literal(good, later.substr(50000, 64))},
  };
  std::wstring scratch = scratch_directory();
  int variant = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench(join(scratch, std::to_wstring(variant++)));
    ASSERT_NE(c.payload, good);
    // The second pass finds the damaged file from the first, identical to what the payload would
    // write again. It must still be rejected, because it misses the stored checksum.
    for (const char* run_name : {"cold", "over the damaged file"}) {
      SCOPED_TRACE(run_name);
      RunResult run = bench.run(c.payload);
      EXPECT_EQ(run.exit_code, kReported);
      EXPECT_EQ(run.out, kDecodeFailureShown) << "the probe reports on standard output when it runs";
      EXPECT_EQ(run.err, "");
      for (size_t i = 0; i < entries.size(); ++i) {
        std::wstring path = bench.path(std::wstring(entries[i].name.begin(), entries[i].name.end()));
        if (i < c.damaged) EXPECT_TRUE(read_file(path) == entries[i].content) << narrow(path);
        if (i > c.damaged) EXPECT_FALSE(file_exists(path)) << narrow(path);
        if (i != c.damaged) continue;
        // Left where it is, damaged: the launcher removes nothing.
        std::string written = read_file(path);
        // Full length with wrong content shows that the entry is written out before its checksum
        // decides the outcome.
        EXPECT_EQ(written.size(), entries[i].content.size());
        EXPECT_FALSE(written == entries[i].content) << narrow(path);
      }
    }
    // Repairs the damaged file and adds the entries that were never reached, so that the next run
    // starts from a complete cache.
    expect_probe_ran(bench.run(good));
    // Over a good cache the reuse check leaves every file in place and drops the damage.
    expect_probe_ran(bench.run(c.payload));
    expect_unpacked(bench, entries);
  }
}

bool same_time(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

TEST(PayloadUnpackReuse, ASecondRunWritesNothingEvenWithAFileHeldOpenElsewhere) {
  const std::vector<PayloadEntry> entries = {
      {u"probe.exe", probe_bytes()}, {u"data.bin", random_bytes(100000, 5)}, {u"sub\\held.txt", "held"}};
  const std::string payload = build_payload(entries);
  Bench bench(scratch_directory());
  expect_probe_ran(bench.run(payload));
  std::vector<FILETIME> before;
  for (const std::wstring& name : list_tree(bench.cache)) before.push_back(last_write(bench.path(name)));
  // Lets the clock move on past the resolution of file times; without the pause a rewrite could
  // carry the same time and go unnoticed.
  Sleep(50);

  // Held for reading without write sharing: the launcher could not rewrite it.
  HANDLE held = CreateFileW(bench.path(L"sub\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  expect_probe_ran(bench.run(payload));
  CloseHandle(held);
  std::vector<std::wstring> names = list_tree(bench.cache);
  // Times are paired with names by position, so a different number of files has to stop the test
  // before the loop indexes `before`.
  ASSERT_EQ(names.size(), before.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(same_time(last_write(bench.path(names[i])), before[i])) << narrow(names[i]) << " was rewritten";
  }
  expect_unpacked(bench, entries);
}

TEST(PayloadUnpackReuse, FilesWithOtherContentAreReplacedWithExactlyTheEntry) {
  const std::vector<PayloadEntry> entries = {
      {u"probe.exe", probe_bytes()},
      {u"was shorter.txt", "the entry's content"},
      {u"was longer.txt", "short"},
      {u"was empty.txt", "now with content"},
      {u"new empty.txt", ""},
  };
  Bench bench(scratch_directory());
  CreateDirectoryW(bench.cache.c_str(), nullptr);
  // "the" is also how the entry's content begins, so a comparison that ended with the shorter file
  // would wrongly keep it.
  write_file(bench.path(L"was shorter.txt"), "the");
  // The entry has 5 bytes. Overwriting without cutting the file to length would leave 99,995 old
  // bytes behind.
  write_file(bench.path(L"was longer.txt"), random_bytes(100000, 6));
  write_file(bench.path(L"was empty.txt"), "");
  expect_probe_ran(bench.run(build_payload(entries)));
  expect_unpacked(bench, entries);
}

TEST(PayloadUnpackReuse, WhatStandsInTheWayOfAFileStopsWithTheOpenMessage) {
  std::wstring scratch = scratch_directory();

  Bench directory(join(scratch, L"directory"));
  CreateDirectoryW(directory.cache.c_str(), nullptr);
  CreateDirectoryW(directory.path(L"x.txt").c_str(), nullptr);
  RunResult run = directory.run(build_payload({{u"probe.exe", probe_bytes()}, {u"x.txt", "x"}}));
  EXPECT_EQ(run.exit_code, kReported);
  // The probe comes first in the list, so empty output shows that a failure in a later entry keeps
  // the child from being started.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, open_failure_shown(directory.path(L"x.txt")));

  Bench file(join(scratch, L"file"));
  CreateDirectoryW(file.cache.c_str(), nullptr);
  // With a file named sub in place, the folder for sub\y.txt cannot be made. The message still
  // names the entry's full path, not the file that blocks it.
  write_file(file.path(L"sub"), "a file, not a directory");
  run = file.run(build_payload({{u"probe.exe", probe_bytes()}, {u"sub\\y.txt", "y"}}));
  EXPECT_EQ(run.exit_code, kReported);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, open_failure_shown(file.path(L"sub\\y.txt")));
  EXPECT_EQ(read_file(file.path(L"sub")), "a file, not a directory");
}

TEST(PayloadUnpack, NamesThatCouldLeaveTheTargetAreRefusedBeforeTouchingTheDisk) {
  std::wstring scratch = scratch_directory();
  int variant = 0;
  for (const EntryNameCase& refused : kEntryNameCases) {
    if (!refused.end_to_end) continue;
    const std::u16string& name = refused.name;
    std::wstring wide_name(name.begin(), name.end());
    SCOPED_TRACE(narrow(wide_name));
    // Stands ahead of the run so that a name the launcher would accept is never unpacked here.
    ASSERT_EQ(refused.verdict, kRefusedByBoth) << "only names the launcher refuses are run end to end";
    Bench bench(join(scratch, std::to_wstring(variant++)));
    RunResult run = bench.run(build_payload(
        {{u"probe.exe", probe_bytes()}, {u"ok.txt", "ok"}, {name, "escaped"}, {u"later.txt", "later"}}));
    EXPECT_EQ(run.exit_code, kReported);
    EXPECT_EQ(run.out, "");
    // The name is appended exactly as the entry spells it, because the message repeats it without
    // tidying the path.
    EXPECT_EQ(run.err, open_failure_shown(bench.cache + L"\\" + wide_name));
    // Listing starts at the bench folder, not the cache, so a file that climbed a level or two
    // would show up. ok.txt, ahead of the refused name, stays; later.txt, behind it, is never
    // written.
    EXPECT_EQ(list_tree(bench.folder),
              (std::vector<std::wstring>{L"launcher.exe", L"temp\\.onefile_cache\\ok.txt",
                                         L"temp\\.onefile_cache\\probe.exe"}));
  }
  // If no row were marked, the loop would check nothing and the test would pass.
  EXPECT_GT(variant, 0) << "the table marks no name to unpack end to end";
  // Absolute names point outside the bench, where the listing cannot see them, so these paths are
  // looked up directly. None of them may exist on the machine beforehand.
  for (const wchar_t* root : {L"C:\\escape.txt", L"Z:\\escape.txt", L"C:\\dir", L"Z:\\dir"}) {
    EXPECT_FALSE(file_exists(root)) << narrow(root);
  }
}

TEST(PayloadUnpack, HundredsOfMissingLevelsAreMade) {
  // 400 levels from the name alone: a walk that kept a path buffer of 8 KiB per level on
  // the stack would need more than the launcher's 2 MiB.
  std::u16string name;
  // 400 folders of two units plus f.txt make 805 units, below the 1023 limit, so the depth is
  // tested and not the length.
  for (int level = 0; level < 400; ++level) name += u"d\\";
  name += u"f.txt";
  const std::vector<PayloadEntry> entries = {{u"probe.exe", probe_bytes()}, {name, "deep"}};
  Bench bench(scratch_directory());
  expect_probe_ran(bench.run(build_payload(entries)));
  expect_unpacked(bench, entries);
}

}  // namespace
}  // namespace onefile::test
