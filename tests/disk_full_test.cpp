// A target directory on a disk that fills up: the write failure as a user sees it, and a
// later run with room that writes the partial file again, whole.
#include <gtest/gtest.h>

#include <string>

#include "launcher/report.h"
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

TEST(DiskFull, TheWriteFailureIsReportedAndALaterRunWithRoomWritesTheFileWhole) {
  std::wstring disk = built_file(kSmallDisk);
  if (!file_exists(join(disk, L"small-disk"))) GTEST_SKIP() << "no small disk is mounted at " << narrow(disk);
  std::wstring temp = join(disk, L"temp");
  CreateDirectoryW(temp.c_str(), nullptr);
  remove_files(temp);
  std::wstring ballast = join(disk, L"ballast.bin");
  DeleteFileW(ballast.c_str());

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

}  // namespace
}  // namespace onefile::test
