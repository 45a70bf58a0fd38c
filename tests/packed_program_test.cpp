// The Windows build of onefile-pack on a real Windows program folder: cmd.exe as Wine
// ships it, with DLLs beside it and below it. The packed executable must behave as the
// program itself does: same output, same 32-bit exit code, and a second run that reuses
// what the first unpacked.
#include <gtest/gtest.h>

#include "tests/support/build_files.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

class PackedProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = scratch_directory();
    app_ = join(scratch_, L"app");
    CreateDirectoryW(app_.c_str(), nullptr);
    CreateDirectoryW(join(app_, L"lib").c_str(), nullptr);
    for (const wchar_t* name : {L"cmd.exe", L"shlwapi.dll", L"version.dll"}) {
      ASSERT_TRUE(CopyFileW(system_file(name).c_str(), join(app_, name).c_str(), FALSE));
    }
    ASSERT_TRUE(CopyFileW(system_file(L"msvcrt.dll").c_str(), join(app_, L"lib\\msvcrt.dll").c_str(), FALSE));
    write_file(join(app_, L"lib\\settings.ini"), "[cmd]\r\nquiet=1\r\n");
  }

  RunResult pack(const std::wstring& output, const std::wstring& main = L"cmd.exe") {
    RunOptions options;
    options.arguments = L"\"" + app_ + L"\" --main \"" + main + L"\" -o \"" + output + L"\" --quiet";
    return run_program(built_file(kWindowsPacker), options);
  }

  std::wstring scratch_, app_;
};

TEST_F(PackedProgram, RunsWithTheProgramsOwnOutputAndExitCode) {
  std::wstring packed = join(scratch_, L"packed-cmd.exe");
  RunResult packing = pack(packed);
  ASSERT_EQ(packing.exit_code, 0u) << packing.err;
  EXPECT_EQ(packing.out + packing.err, "");

  const std::wstring arguments = L"/c echo one \"two three\" & exit 305419896";
  RunOptions direct_options;
  direct_options.arguments = arguments;
  RunResult direct = run_program(join(app_, L"cmd.exe"), direct_options);
  ASSERT_EQ(direct.exit_code, 305419896u);
  ASSERT_NE(direct.out, "");

  std::wstring temp = join(scratch_, L"temp");
  RunOptions first_options;
  first_options.arguments = arguments;
  first_options.temp_directory = temp;
  RunResult first = run_program(packed, first_options);
  EXPECT_EQ(first.exit_code, direct.exit_code);
  EXPECT_EQ(first.out, direct.out);
  EXPECT_EQ(first.err, direct.err);
  // By default the build has a folder of its own below the stub's, named after cmd.exe.
  std::wstring cache = join(temp, L".onefile_cache");
  std::vector<std::wstring> cached = list_tree(cache);
  ASSERT_FALSE(cached.empty());
  std::wstring build_folder = cached[0].substr(0, cached[0].find(L'\\'));
  EXPECT_EQ(build_folder.rfind(L"cmd-", 0), 0u) << narrow(build_folder);
  std::wstring unpacked = join(cache, build_folder + L"\\lib\\msvcrt.dll");
  EXPECT_EQ(read_file(unpacked), read_file(join(app_, L"lib\\msvcrt.dll")));
  EXPECT_EQ(list_tree(join(cache, build_folder)), list_tree(app_));

  FILETIME unpacked_at = last_write(unpacked);
  Sleep(50);
  RunOptions second_options;
  second_options.arguments = arguments;
  second_options.temp_directory = temp;
  RunResult second = run_program(packed, second_options);
  EXPECT_EQ(second.exit_code, direct.exit_code);
  EXPECT_EQ(second.out, direct.out);
  FILETIME reused_at = last_write(unpacked);
  EXPECT_EQ(CompareFileTime(&unpacked_at, &reused_at), 0) << "the second run rewrote a file it could reuse";
}

TEST_F(PackedProgram, PackingIsRepeatableAndVerifies) {
  std::wstring first = join(scratch_, L"first.exe"), second = join(scratch_, L"second.exe");
  ASSERT_EQ(pack(first).exit_code, 0u);
  ASSERT_EQ(pack(second).exit_code, 0u);
  EXPECT_TRUE(read_file(first) == read_file(second));
  RunOptions verified_options;
  verified_options.arguments = L"verify \"" + first + L"\"";
  RunResult verified = run_program(built_file(kWindowsPacker), verified_options);
  EXPECT_EQ(verified.exit_code, 0u) << verified.err;
  EXPECT_NE(verified.out.find("5 files"), std::string::npos) << verified.out;
}

// The main program named as a Windows user may name it: with ".\" or "./" in front, or by
// its full path; each gives the same output. A program outside the folder is refused.
TEST_F(PackedProgram, MainProgramMayBeNamedAnyWayThatLeadsIntoTheFolder) {
  std::wstring plain = join(scratch_, L"plain.exe");
  ASSERT_EQ(pack(plain).exit_code, 0u);
  for (const std::wstring& main : {std::wstring(L".\\cmd.exe"), std::wstring(L"./cmd.exe"), join(app_, L"cmd.exe")}) {
    SCOPED_TRACE(narrow(main));
    std::wstring output = join(scratch_, L"named.exe");
    RunResult packing = pack(output, main);
    ASSERT_EQ(packing.exit_code, 0u) << packing.err;
    EXPECT_TRUE(read_file(output) == read_file(plain));
  }
  std::wstring outside = system_file(L"cmd.exe");
  RunResult refused = pack(join(scratch_, L"outside.exe"), outside);
  EXPECT_EQ(refused.exit_code, 2u);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "onefile-pack: error: the main program '" + narrow(outside) +
                             "' lies outside the application folder '" + narrow(app_) + "'\r\n");
  EXPECT_FALSE(file_exists(join(scratch_, L"outside.exe")));
}

// A file the Windows packer cannot open is named with the reason, in the words the
// Linux packer uses too.
TEST_F(PackedProgram, AFileThatCannotBeOpenedIsNamedWithTheReason) {
  const struct {
    std::wstring file;
    std::string reason;
  } cases[] = {
      {join(scratch_, L"nope.exe"), "No such file or directory"},
      {app_, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.file));
    RunOptions options;
    options.arguments = L"list \"" + c.file + L"\"";
    RunResult listed = run_program(built_file(kWindowsPacker), options);
    EXPECT_EQ(listed.exit_code, 2u);
    EXPECT_EQ(listed.out, "");
    EXPECT_EQ(listed.err, "onefile-pack: error: cannot open '" + narrow(c.file) + "': " + c.reason + "\r\n");
  }
}

// The demo as onefile_add_executable packed it at build time, with its own target folder.
TEST(BuildTimePacking, DemoUnpacksIntoItsOwnTargetFolderAndRuns) {
  std::wstring temp = join(scratch_directory(), L"temp");
  RunOptions run_options;
  run_options.arguments = L"hello";
  run_options.temp_directory = temp;
  RunResult run = run_program(built_file(kPackedDemo), run_options);
  EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
  EXPECT_NE(run.out.find("arguments: [hello]"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("4 files"), std::string::npos) << run.out;
  std::wstring unpacked = join(temp, L"onefile-demo");
  EXPECT_EQ(list_tree(unpacked), list_tree(built_file(kDemoApp)));
  EXPECT_EQ(read_file(join(unpacked, L"data\\greeting.txt")), read_file(join(built_file(kDemoApp), L"data\\greeting.txt")));
}

}  // namespace
}  // namespace onefile::test
