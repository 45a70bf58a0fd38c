// A target directory on a disk that fills up: the write failure as a user sees it, and a
// later run with room that writes the partial file again, whole. The disk fills in the
// last entry, or in a middle one while writer threads may be on the entries after it.
#include <gtest/gtest.h>

#include <string>

#include "base/report.h"
#include "tests/support/build_files.h"
#include "tests/support/payload_kit.h"
#include "tests/support/system_text.h"
#include "tests/support/test_bench.h"
#include "tests/support/test_bytes.h"

namespace onefile::test {
namespace {

void remove_files(const std::wstring& folder) {
  for (const std::wstring& name : list_tree(folder)) DeleteFileW(join(folder, name).c_str());
}

uint64_t free_bytes(const std::wstring& folder) {
  ULARGE_INTEGER free{};
  EXPECT_TRUE(GetDiskFreeSpaceExW(folder.c_str(), &free, nullptr, nullptr));
  return free.QuadPart;
}

// The small disk's folder for the target, emptied, without ballast; empty when no small
// disk is mounted.
std::wstring small_disk_temp() {
  std::wstring disk = built_file(kSmallDisk);
  if (!file_exists(join(disk, L"small-disk"))) return L"";
  std::wstring temp = join(disk, L"temp");
  CreateDirectoryW(temp.c_str(), nullptr);
  remove_files(temp);
  DeleteFileW(join(disk, L"ballast.bin").c_str());
  return temp;
}

TEST(DiskFull, TheWriteFailureIsReportedAndALaterRunWithRoomWritesTheFileWhole) {
  std::wstring disk = built_file(kSmallDisk);
  std::wstring temp = small_disk_temp();
  if (temp.empty()) GTEST_SKIP() << "no small disk is mounted at " << narrow(disk);
  std::wstring ballast = join(disk, L"ballast.bin");

  std::string probe = read_file(probe_path());
  std::string big = random_bytes(1 << 20, 7);
  std::string payload = build_payload({{u"probe.exe", probe}, {u"big.bin", big}});
  std::wstring launcher = make_launcher(payload, join(scratch_directory(), L"launcher.exe"));

  // Leaves room for the probe and half of big.bin.
  write_file(ballast, std::string(free_bytes(disk) - probe.size() - big.size() / 2, 'b'));
  RunOptions options;
  options.temp_directory = temp;
  RunResult full = run_program(launcher, options);
  EXPECT_EQ(full.exit_code, static_cast<DWORD>(kReportedFailureStatus));
  EXPECT_EQ(full.out, "");
  EXPECT_EQ(full.err, "Error, couldn't unpack file to target path. ([Error 112] " + system_text(112) + ")\r\n");
  std::wstring cache = join(temp, L".onefile_cache");
  EXPECT_TRUE(read_file(join(cache, L"probe.exe")) == probe);
  std::string partial = read_file(join(cache, L"big.bin"));
  EXPECT_LT(partial.size(), big.size());
  EXPECT_TRUE(partial == big.substr(0, partial.size()));

  DeleteFileW(ballast.c_str());
  RunResult roomy = run_program(launcher, options);
  EXPECT_EQ(roomy.exit_code, 0u);
  EXPECT_EQ(roomy.err, "");
  EXPECT_TRUE(read_file(join(cache, L"big.bin")) == big);
}

TEST(DiskFull, FillingInAMiddleEntryLeavesTheEntriesBeforeItWholeAndNoChild) {
  std::wstring disk = built_file(kSmallDisk);
  std::wstring temp = small_disk_temp();
  if (temp.empty()) GTEST_SKIP() << "no small disk is mounted at " << narrow(disk);
  std::wstring ballast = join(disk, L"ballast.bin");

  std::vector<PayloadEntry> entries{{u"probe.exe", read_file(probe_path())},
                                    {u"lib\\before.bin", random_bytes(300000, 11)},
                                    {u"lib\\big.bin", random_bytes(2 << 20, 12)},
                                    {u"data\\after.bin", random_bytes(300000, 13)}};
  std::wstring scratch = scratch_directory();
  std::wstring launcher = make_launcher(build_payload(entries), join(scratch, L"launcher.exe"));
  // Leaves room for the probe, before.bin and half of big.bin: big.bin's blocks are decoded
  // only after before.bin's, so its writer cannot take a mebibyte from before.bin first.
  write_file(ballast, std::string(free_bytes(disk) - entries[0].content.size() - entries[1].content.size() -
                                      entries[2].content.size() / 2,
                                  'b'));
  RunOptions options;
  options.temp_directory = temp;
  options.set_environment[L"PROBE_REPORT"] = join(scratch, L"report.txt");
  RunResult full = run_program(launcher, options);
  EXPECT_EQ(full.exit_code, static_cast<DWORD>(kReportedFailureStatus));
  EXPECT_EQ(full.out, "");
  EXPECT_EQ(full.err, "Error, couldn't unpack file to target path. ([Error 112] " + system_text(112) + ")\r\n");
  EXPECT_FALSE(file_exists(join(scratch, L"report.txt"))) << "the child ran";
  std::wstring cache = join(temp, L".onefile_cache");
  EXPECT_TRUE(read_file(join(cache, L"probe.exe")) == entries[0].content);
  EXPECT_TRUE(read_file(join(cache, L"lib\\before.bin")) == entries[1].content);
  std::string partial = read_file(join(cache, L"lib\\big.bin"));
  EXPECT_LT(partial.size(), entries[2].content.size());
  EXPECT_TRUE(partial == entries[2].content.substr(0, partial.size()));
  // A writer may have begun the entry after it; what it wrote is that entry's.
  if (file_exists(join(cache, L"data\\after.bin"))) {
    std::string after = read_file(join(cache, L"data\\after.bin"));
    EXPECT_TRUE(after == entries[3].content.substr(0, after.size()));
  }

  DeleteFileW(ballast.c_str());
  RunResult roomy = run_program(launcher, options);
  EXPECT_EQ(roomy.exit_code, 0u);
  EXPECT_EQ(roomy.err, "");
  for (const PayloadEntry& entry : entries) {
    std::wstring path = join(cache, std::wstring(entry.name.begin(), entry.name.end()));
    EXPECT_TRUE(read_file(path) == entry.content) << narrow(path);
  }
}

}  // namespace
}  // namespace onefile::test
