// A first run into an empty target directory makes the directories and writes the files
// without looking for them first. What ends up on disk is what the reuse check would
// have left: a name that comes twice keeps the later content, and an entry that carries
// the checksum 0 is never written, as 0 means "no file" to the check.
#include <gtest/gtest.h>
#include <windows.h>

#include "format/payload_format.h"
#include "tests/support/payload_kit.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

TEST(ColdUnpack, NewDirectoriesEndAsTheReuseCheckWouldLeaveThem) {
  std::wstring scratch = scratch_directory();
  std::string list;
  append_entry(list, u"probe.exe", read_file(probe_path()));
  append_entry(list, u"app\\twice.txt", "first content");
  append_entry(list, u"app\\twice.txt", "later content");
  append_entry(list, u"app\\lib\\data.bin", std::string(70000, 'd'));
  size_t zero_entry = list.size();
  append_entry(list, u"app\\lib\\zero.txt", "never written");
  size_t checksum_at =
      zero_entry + entry_header_bytes(std::u16string(u"app\\lib\\zero.txt").size()) - kEntryChecksumBytes;
  list.replace(checksum_at, kEntryChecksumBytes, std::string(kEntryChecksumBytes, '\0'));
  list.append(kEndMarkerBytes, '\0');
  std::wstring launcher = make_launcher(wrap_payload(compress_frame(list, {})), join(scratch, L"launcher.exe"));

  std::wstring temp = join(scratch, L"temp");
  std::wstring target = join(temp, L".onefile_cache");
  for (const char* run_name : {"first run", "second run"}) {
    SCOPED_TRACE(run_name);
    RunResult run = run_program(launcher, in_temp(temp));
    EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
    EXPECT_EQ(list_tree(target), (std::vector<std::wstring>{L"app\\lib\\data.bin", L"app\\twice.txt", L"probe.exe"}));
    EXPECT_EQ(read_file(join(target, L"app\\twice.txt")), "later content");
    EXPECT_EQ(read_file(join(target, L"app\\lib\\data.bin")), std::string(70000, 'd'));
  }
}

}  // namespace
}  // namespace onefile::test
