// The packer's PE resource writer judged by Windows itself: the resources read back with
// the Windows resource API, the checksum computed by imagehlp, and the written programs
// run.
#include <windows.h>
#include <imagehlp.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "format/entry_index.h"

#include "tests/support/build_files.h"
#include "tests/support/payload_kit.h"
#include "tests/support/system_resources.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

void expect_valid_checksum(const std::wstring& path) {
  DWORD in_header = 0, computed = 0;
  ASSERT_EQ(MapFileAndCheckSumW(path.c_str(), &in_header, &computed), CHECKSUM_SUCCESS);
  EXPECT_NE(in_header, 0u);
  EXPECT_EQ(in_header, computed);
}

TEST(PeWriter, ReplacesThePayloadInEveryLanguageAndKeepsEveryOtherResource) {
  std::wstring scratch = scratch_directory();
  std::wstring fixture = built_file(kResourceFixture);
  std::set<Resource> before = read_resources(fixture);
  ASSERT_EQ(before.count({L"#10", L"#27", 0, "QFZ-old-neutral"}), 1u);
  ASSERT_EQ(before.count({L"#10", L"#27", MAKELANGID(9, 1), "QFZ-old-english"}), 1u);
  ASSERT_EQ(before.count({L"MYDATA", L"#5", MAKELANGID(7, 1), "named type, German"}), 1u);
  ASSERT_EQ(before.count({L"#10", L"CONFIG", 0, std::string("named resource\0", 15)}), 1u);

  std::string payload = "QFZ-new-payload" + std::string(50000, 'p');
  std::wstring packed = make_launcher(payload, join(scratch, L"packed.exe"), fixture);

  std::set<Resource> expected;
  for (const Resource& resource : before) {
    if (resource.type != L"#10" || resource.name != L"#27") expected.insert(resource);
  }
  expected.insert({L"#10", L"#27", 0, payload});
  EXPECT_TRUE(read_resources(packed) == expected);
  expect_valid_checksum(packed);

  RunResult run = run_program(packed);
  EXPECT_EQ(run.exit_code, 42u);
  EXPECT_TRUE(run.out == payload) << "the program finds the new payload";
}

TEST(PeWriter, AddsThePayloadToTheStubAndKeepsItsManifest) {
  std::wstring scratch = scratch_directory();
  std::set<Resource> before = read_resources(stub_path());
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(before.begin()->type, L"#24");

  for (const std::string& payload : {std::string(), std::string("QFZ"), std::string(300000, 'z')}) {
    std::wstring packed = make_launcher(payload, join(scratch, L"packed.exe"));
    std::set<Resource> expected = before;
    expected.insert({L"#10", L"#27", 0, payload});
    EXPECT_TRUE(read_resources(packed) == expected) << payload.size() << "-byte payload";
    expect_valid_checksum(packed);
  }
}

// The probe has no resources, and after its relocations come debug sections and a symbol
// table: the writer adds a resource section and moves everything after it.
TEST(PeWriter, GivesAProgramWithoutResourcesItsFirstAndKeepsItRunning) {
  std::wstring scratch = scratch_directory();
  ASSERT_TRUE(read_resources(probe_path()).empty());
  std::string payload = "QFZ" + std::string(10000, 'q');
  std::wstring packed = make_launcher(payload, join(scratch, L"probe-with-payload.exe"), probe_path());
  EXPECT_TRUE(read_resources(packed) == (std::set<Resource>{{L"#10", L"#27", 0, payload}}));
  expect_valid_checksum(packed);
  RunOptions run_options;
  run_options.arguments = L"x";
  run_options.set_environment = {{L"PROBE_EXIT_CODE", L"0x7fffffff"}};
  RunResult run = run_program(packed, run_options);
  EXPECT_EQ(run.exit_code, 0x7fffffffu);
  EXPECT_EQ(parse_probe_report(run.out).argv.size(), 2u);
}

// The same payload placed by our writer and by Windows' own API: both launchers unpack
// the probe and start it with the exact arguments and exit code.
TEST(PeWriter, LaunchersFromOurWriterAndFromTheWindowsApiBothRun) {
  std::wstring scratch = scratch_directory();
  std::string payload = build_payload({{u"probe.exe", read_file(probe_path())}, {u"data\\note.txt", "note"}});
  std::wstring ours = make_launcher(payload, join(scratch, L"ours.exe"));
  std::wstring windows = make_launcher_with_windows_api(payload, join(scratch, L"windows.exe"));
  for (const std::wstring& launcher : {ours, windows}) {
    SCOPED_TRACE(narrow(launcher));
    std::wstring temp = join(scratch, L"temp-" + std::to_wstring(launcher.size()) + (launcher == ours ? L"o" : L"w"));
    RunOptions run_options;
    run_options.arguments = L"one \"two three\"";
    run_options.temp_directory = temp;
    run_options.set_environment = {{L"PROBE_EXIT_CODE", L"0x89abcdef"}};
    RunResult run = run_program(launcher, run_options);
    EXPECT_EQ(run.exit_code, 0x89abcdefu);
    ProbeReport report = parse_probe_report(run.out);
    ASSERT_EQ(report.argv.size(), 3u);
    EXPECT_EQ(report.argv[1], L"one");
    EXPECT_EQ(report.argv[2], L"two three");
    EXPECT_EQ(read_file(join(temp, L".onefile_cache\\data\\note.txt")), "note");
  }
}

// What Windows' own resource API finds beside the payload in the test bench's launchers:
// by default the index the packer writes, bound to the payload as Windows hands it out;
// given bytes exactly; or no index at all.
TEST(PeWriter, TheBenchPlacesTheEntryIndexBesideThePayloadAsAskedFor) {
  std::wstring scratch = scratch_directory();
  std::string payload = build_payload({{u"probe.exe", read_file(probe_path())}, {u"data\\note.txt", "note"}});
  std::set<Resource> stub_resources = read_resources(stub_path());
  auto resources_with = [&](std::vector<Resource> added) {
    std::set<Resource> expected = stub_resources;
    expected.insert({L"#10", L"#27", 0, payload});
    expected.insert(added.begin(), added.end());
    return expected;
  };

  std::set<Resource> placed = read_resources(make_launcher(payload, join(scratch, L"default.exe")));
  auto index = std::find_if(placed.begin(), placed.end(), [](const Resource& r) { return r.name == L"#28"; });
  ASSERT_NE(index, placed.end());
  EXPECT_TRUE(placed == resources_with({{L"#10", L"#28", 0, index->bytes}}));
  auto bytes = [](const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); };
  EXPECT_TRUE(check_entry_index(bytes(index->bytes), index->bytes.size(), bytes(payload), payload.size()));
  EXPECT_EQ(entry_index_count(bytes(index->bytes)), 2u);

  const std::string given = "any bytes at all";
  EXPECT_TRUE(read_resources(make_launcher_with_index(payload, given, join(scratch, L"given.exe"))) ==
              resources_with({{L"#10", L"#28", 0, given}}));
  EXPECT_TRUE(read_resources(make_launcher_with_index(payload, std::nullopt, join(scratch, L"none.exe"))) ==
              resources_with({}));
}

}  // namespace
}  // namespace onefile::test
