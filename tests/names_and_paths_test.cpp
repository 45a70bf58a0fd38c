// Names and paths as users have them: names outside ASCII, including characters outside
// the basic plane, which the open message shows as UTF-8; a target tree reached through
// paths longer than MAX_PATH; and a cache file that another process holds open.
#include <gtest/gtest.h>
#include <windows.h>

#include "base/report.h"
#include "tests/support/app_trees.h"
#include "tests/support/payload_kit.h"
#include "tests/support/shown_messages.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

std::wstring wide(const std::u16string& name) { return std::wstring(name.begin(), name.end()); }

const std::u16string kNonAsciiNames[] = {
    u"Gr\u00fc\u00dfe.txt",
    u"\u65e5\u672c\u8a9e\\\u30d5\u30a1\u30a4\u30eb.txt",
    u"emoji\\\U0001F600 smile.txt",
    u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac\\\u03ba\u03b5\u03af\u03bc\u03b5\u03bd\u03bf.txt",
    u"\U00020BB7\\\U0001D11E.dat",
};

TEST(NamesAndPaths, NonAsciiNamesUnpackAsTheyAre) {
  std::wstring scratch = scratch_directory();
  std::vector<PayloadEntry> entries{{u"probe.exe", read_file(probe_path())}};
  int seed = 0;
  for (const std::u16string& name : kNonAsciiNames) entries.push_back({name, "content of file " + std::to_string(++seed)});
  std::wstring launcher = make_launcher(build_payload(entries), join(scratch, L"launcher.exe"));
  std::wstring temp = join(scratch, L"temp");
  RunResult run = run_program(launcher, in_temp(temp));
  EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
  expect_tree(join(temp, L".onefile_cache"), entries);
}

// The open message shows the full path as UTF-8 whatever its characters; a lone
// surrogate, which has no UTF-8 form, shows as U+FFFD.
TEST(NamesAndPaths, OpenMessageShowsNonAsciiPathsAsUtf8) {
  std::wstring scratch = scratch_directory();
  int variant = 0;
  for (const std::u16string& name : kNonAsciiNames) {
    SCOPED_TRACE(narrow(wide(name)));
    std::wstring temp = join(scratch, L"temp" + std::to_wstring(++variant));
    std::wstring target = join(temp, L".onefile_cache");
    std::wstring blocked = join(target, wide(name));
    // A directory where the file should go: the open for writing fails.
    CreateDirectoryW(temp.c_str(), nullptr);
    CreateDirectoryW(target.c_str(), nullptr);
    size_t folder = blocked.find(L'\\', target.size() + 1);
    if (folder != std::wstring::npos) CreateDirectoryW(blocked.substr(0, folder).c_str(), nullptr);
    ASSERT_TRUE(CreateDirectoryW(blocked.c_str(), nullptr));
    std::vector<PayloadEntry> entries{{u"probe.exe", read_file(probe_path())}, {name, "blocked"}};
    std::wstring launcher = make_launcher(build_payload(entries), join(scratch, L"launcher.exe"));
    RunResult run = run_program(launcher, in_temp(temp));
    EXPECT_EQ(run.exit_code, static_cast<DWORD>(kReportedFailureStatus));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, open_failure_shown(blocked));
  }
}

TEST(NamesAndPaths, LoneSurrogateShowsAsReplacementCharacter) {
  std::wstring scratch = scratch_directory();
  std::wstring temp = join(scratch, L"temp");
  std::wstring target = join(temp, L".onefile_cache");
  std::u16string name = u"lone-";
  name.push_back(static_cast<char16_t>(0xD800));
  name += u".txt";
  CreateDirectoryW(temp.c_str(), nullptr);
  CreateDirectoryW(target.c_str(), nullptr);
  // Where Wine can hold such a name, a directory blocks it; where it cannot, the open
  // fails all the same.
  CreateDirectoryW(join(target, wide(name)).c_str(), nullptr);
  std::vector<PayloadEntry> entries{{u"probe.exe", read_file(probe_path())}, {name, "x"}};
  std::wstring launcher = make_launcher(build_payload(entries), join(scratch, L"launcher.exe"));
  RunResult run = run_program(launcher, in_temp(temp));
  EXPECT_EQ(run.exit_code, static_cast<DWORD>(kReportedFailureStatus));
  EXPECT_EQ(run.err, open_failure_shown(target + L"\\lone-\xFFFD.txt"));
}

// Files whose full paths run far past MAX_PATH unpack (the launcher is long-path aware),
// and a second run finds them in place. The temporary folder itself stays within
// MAX_PATH, since GetTempPathW gives no longer one, and so does the child, since
// CreateProcessW starts no program from a longer path.
TEST(NamesAndPaths, TargetTreeReachedThroughLongPaths) {
  std::wstring scratch = scratch_directory();
  std::wstring temp = scratch;
  const size_t child_tail = std::wstring(L"\\.onefile_cache\\probe.exe").size();
  for (int level = 0; temp.size() + 30 + child_tail < MAX_PATH; ++level) {
    temp = join(temp, L"folder-" + std::to_wstring(level) + L"-" + std::wstring(20, L'x'));
    CreateDirectoryW(temp.c_str(), nullptr);
  }
  std::wstring target = join(temp, L".onefile_cache");
  std::vector<PayloadEntry> entries{{u"probe.exe", read_file(probe_path())}};
  std::u16string deep;
  for (int level = 0; level < 12; ++level) deep += u"nested-folder-with-a-long-name-" + std::u16string(1, u'a' + level) + u"\\";
  for (PayloadEntry& entry : text_file_entries(12, 4, 3)) {
    entry.name = deep + entry.name;
    entries.push_back(std::move(entry));
  }
  ASSERT_GT(target.size() + 1 + entries.back().name.size(), static_cast<size_t>(2 * MAX_PATH));
  std::wstring launcher = make_launcher(build_payload(entries), join(scratch, L"launcher.exe"));

  RunResult first = run_program(launcher, in_temp(temp));
  EXPECT_EQ(first.exit_code, 0u) << first.out << first.err;
  expect_tree(target, entries);

  std::wstring deepest = join(target, wide(entries.back().name));
  FILETIME before = last_write(deepest);
  RunResult second = run_program(launcher, in_temp(temp));
  EXPECT_EQ(second.exit_code, 0u) << second.out << second.err;
  FILETIME after = last_write(deepest);
  EXPECT_EQ(CompareFileTime(&before, &after), 0) << "the second run rewrote a file it should have left in place";
}

// A cache file with wrong content that another process holds open without write sharing
// cannot be replaced: the open message names it, and the file stays as it was.
TEST(NamesAndPaths, CacheFileHeldOpenWithoutWriteSharing) {
  struct Holder {
    const char* name;
    DWORD share;
  };
  const Holder holders[] = {{"sharing reads", FILE_SHARE_READ}, {"sharing nothing", 0}};
  std::wstring scratch = scratch_directory();
  std::vector<PayloadEntry> entries{{u"probe.exe", read_file(probe_path())},
                                    {u"first.txt", "written before"},
                                    {u"app\\held.dll", "the content the payload carries"},
                                    {u"last.txt", "never reached"}};
  std::wstring launcher = make_launcher(build_payload(entries), join(scratch, L"launcher.exe"));
  int variant = 0;
  for (const Holder& holder : holders) {
    SCOPED_TRACE(holder.name);
    std::wstring temp = join(scratch, L"temp" + std::to_wstring(++variant));
    std::wstring target = join(temp, L".onefile_cache");
    std::wstring held = join(target, L"app\\held.dll");
    CreateDirectoryW(temp.c_str(), nullptr);
    CreateDirectoryW(target.c_str(), nullptr);
    CreateDirectoryW(join(target, L"app").c_str(), nullptr);
    write_file(held, "stale content from an older build");
    HANDLE file = CreateFileW(held.c_str(), GENERIC_READ, holder.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);

    RunResult run = run_program(launcher, in_temp(temp));
    EXPECT_EQ(run.exit_code, static_cast<DWORD>(kReportedFailureStatus));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, open_failure_shown(held));
    CloseHandle(file);
    EXPECT_EQ(read_file(held), "stale content from an older build");
    EXPECT_EQ(read_file(join(target, L"first.txt")), "written before");
    EXPECT_FALSE(file_exists(join(target, L"last.txt")));
  }
}

}  // namespace
}  // namespace onefile::test
