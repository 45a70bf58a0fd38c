// Where packed programs unpack, packed by the Windows onefile-pack: each with the folder
// its --target-spec names, or by default a folder of its own build below
// {TEMP}\.onefile_cache. Programs with folders of their own run side by side; programs
// given one folder rewrite each other's files.
#include <gtest/gtest.h>

#include "tests/support/packed_apps.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

constexpr DWORD kHeldMs = 10000;  // how long a started child holds its files open

class PackedFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = scratch_directory();
    temp_ = join(scratch_, L"temp");
  }

  // An application folder: the probe as `main`, and text files by name.
  std::wstring make_app(const std::wstring& name, const std::wstring& main,
                        const std::vector<std::pair<std::wstring, std::string>>& files) {
    return make_probe_app(join(scratch_, name), main, files);
  }

  // Packs `app` into <scratch>\<name>.exe; `spec` empty: the packer's default.
  std::wstring pack(const std::wstring& app, const std::wstring& main, const std::wstring& name,
                    const std::wstring& spec = L"") {
    return pack_app(app, main, join(scratch_, name + L".exe"),
                    spec.empty() ? L"" : L"--target-spec \"" + spec + L"\"");
  }

  // Starts a packed probe that holds its files open until kHeldMs have passed, and waits
  // until its child runs; returns the child's report through `report`.
  StartedProgram start_held(const std::wstring& packed, DWORD exit_code, ProbeReport& report) {
    std::wstring report_path = packed + L".report";
    RunOptions options = in_temp(temp_);
    options.set_environment = {{L"PROBE_SLEEP_MS", std::to_wstring(kHeldMs)},
                               {L"PROBE_EXIT_CODE", std::to_wstring(exit_code)},
                               {L"PROBE_REPORT", report_path}};
    StartedProgram started = start_program(packed, options);
    report = wait_for_probe_report(report_path);
    return started;
  }

  RunResult run_to_end(const std::wstring& packed, DWORD exit_code) {
    RunOptions options = in_temp(temp_);
    options.set_environment = {{L"PROBE_EXIT_CODE", std::to_wstring(exit_code)}};
    return run_program(packed, options);
  }

  static bool running(const StartedProgram& started) { return WaitForSingleObject(started.process, 0) == WAIT_TIMEOUT; }

  std::wstring scratch_, temp_;
};

TEST_F(PackedFolders, ProgramsWithDifferentSpecsNeverTouchEachOthersFolder) {
  std::wstring first = pack(make_app(L"first", L"probe.exe", {{L"first.txt", "first"}}), L"probe.exe", L"first",
                            L"{TEMP}\\apps\\first");
  std::wstring second = pack(make_app(L"second", L"probe.exe", {{L"second.txt", "second"}}), L"probe.exe", L"second",
                             L"{TEMP}\\apps\\second");
  std::wstring first_folder = join(temp_, L"apps\\first"), second_folder = join(temp_, L"apps\\second");

  ProbeReport first_report;
  StartedProgram first_run = start_held(first, 5, first_report);
  ASSERT_NE(first_report.pid, 0u) << "the first program's child never reported";
  EXPECT_EQ(first_report.module, join(first_folder, L"probe.exe"));
  std::vector<std::wstring> first_tree = list_tree(first_folder);
  FILETIME first_written = last_write(join(first_folder, L"first.txt"));

  RunResult second_run = run_to_end(second, 7);
  EXPECT_EQ(second_run.exit_code, 7u) << second_run.err;
  EXPECT_EQ(parse_probe_report(second_run.out).module, join(second_folder, L"probe.exe"));
  EXPECT_EQ(list_tree(second_folder), (std::vector<std::wstring>{L"probe.exe", L"second.txt"}));
  ASSERT_TRUE(running(first_run)) << "the first program ended before the second had unpacked and run";

  EXPECT_EQ(list_tree(first_folder), first_tree);
  EXPECT_EQ(first_tree, (std::vector<std::wstring>{L"first.txt", L"probe.exe"}));
  FILETIME first_still = last_write(join(first_folder, L"first.txt"));
  EXPECT_EQ(CompareFileTime(&first_written, &first_still), 0);
  EXPECT_EQ(finish_program(first_run, 120000).exit_code, 5u);
}

TEST_F(PackedFolders, ByDefaultEveryApplicationAndBuildRunsFromAFolderOfItsOwn) {
  std::wstring app = make_app(L"app", L"probe.exe", {{L"build.txt", "one"}});
  std::wstring build_one = pack(app, L"probe.exe", L"one");
  std::wstring repeated = pack(app, L"probe.exe", L"repeated");
  EXPECT_TRUE(read_file(build_one) == read_file(repeated)) << "a repeated pack of one folder differs";
  write_file(join(app, L"build.txt"), "two");
  std::wstring build_two = pack(app, L"probe.exe", L"two");
  std::wstring other = pack(make_app(L"other", L"other.exe", {{L"build.txt", "other"}}), L"other.exe", L"other");

  ProbeReport one_report, two_report;
  StartedProgram one_run = start_held(build_one, 11, one_report);
  StartedProgram two_run = start_held(build_two, 12, two_report);
  RunResult other_run = run_to_end(other, 13);
  EXPECT_EQ(other_run.exit_code, 13u) << other_run.err;
  ASSERT_TRUE(running(one_run) && running(two_run)) << "a build ended before the others had started";

  // Three folders below the stub's: NAME-ID, ID 16 hex digits. Beside them only each
  // application's stamp of its pass through old builds, NAME.swept, and the launchers'
  // lock file, which list_tree leaves out.
  std::wstring cache = join(temp_, L".onefile_cache");
  std::map<std::wstring, std::string> folders;  // folder name -> its build.txt
  for (const std::wstring& file : list_tree(cache)) {
    size_t slash = file.find(L'\\');
    if (file == L"probe.swept" || file == L"other.swept") continue;
    ASSERT_NE(slash, std::wstring::npos) << narrow(file) << " lies in the cache's root";
    std::wstring folder = file.substr(0, slash);
    folders[folder] = read_file(join(join(cache, folder), L"build.txt"));
  }
  ASSERT_EQ(folders.size(), 3u);
  std::map<std::string, std::wstring> by_content;
  for (const auto& [folder, content] : folders) {
    std::wstring name = folder.substr(0, folder.size() - 17);
    EXPECT_EQ(folder.size() > 17 ? folder[folder.size() - 17] : 0, L'-') << narrow(folder);
    EXPECT_EQ(folder.find_first_not_of(L"0123456789abcdef", folder.size() - 16), std::wstring::npos) << narrow(folder);
    EXPECT_EQ(name, content == "other" ? L"other" : L"probe") << narrow(folder);
    by_content[content] = folder;
  }
  ASSERT_EQ(by_content.size(), 3u);
  EXPECT_EQ(one_report.module, join(join(cache, by_content["one"]), L"probe.exe"));
  EXPECT_EQ(two_report.module, join(join(cache, by_content["two"]), L"probe.exe"));
  EXPECT_EQ(parse_probe_report(other_run.out).module, join(join(cache, by_content["other"]), L"other.exe"));
  EXPECT_EQ(finish_program(one_run, 120000).exit_code, 11u);
  EXPECT_EQ(finish_program(two_run, 120000).exit_code, 12u);
}

// What the README says of a fixed folder shared by two applications: each rewrites the
// files that differ, and nothing is removed.
TEST_F(PackedFolders, ApplicationsGivenOneFolderRewriteEachOthersFiles) {
  const std::wstring spec = L"{TEMP}\\shared";
  std::wstring first = pack(make_app(L"first", L"probe.exe", {{L"shared.txt", "first"}, {L"first.txt", "1"}}),
                            L"probe.exe", L"first", spec);
  std::wstring second = pack(make_app(L"second", L"probe.exe", {{L"shared.txt", "second"}, {L"second.txt", "2"}}),
                             L"probe.exe", L"second", spec);
  std::wstring folder = join(temp_, L"shared");

  EXPECT_EQ(run_to_end(first, 1).exit_code, 1u);
  EXPECT_EQ(read_file(join(folder, L"shared.txt")), "first");
  EXPECT_EQ(run_to_end(second, 2).exit_code, 2u);
  EXPECT_EQ(read_file(join(folder, L"shared.txt")), "second");
  EXPECT_EQ(list_tree(folder), (std::vector<std::wstring>{L"first.txt", L"probe.exe", L"second.txt", L"shared.txt"}));
  EXPECT_EQ(run_to_end(first, 3).exit_code, 3u);
  EXPECT_EQ(read_file(join(folder, L"shared.txt")), "first");
}

}  // namespace
}  // namespace onefile::test
