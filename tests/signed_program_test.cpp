// The packed program that tests/signing_test.sh signed after packing runs as a packed
// program does: the signature changes nothing the launcher reads.
#include <gtest/gtest.h>

#include "packer/pe/pe_image.h"
#include "tests/support/build_files.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

TEST(SignedProgram, RunsWithItsExactArgumentsAndExitCode) {
  std::wstring signed_program = built_file(kSignedProgram);
  std::string image = read_file(signed_program);
  // A security directory of size zero means no signature, and then the run below would prove
  // nothing about signed programs, so the test stops here.
  ASSERT_NE(read_layout(image).directory(image, win::kSecurityDirectory).size, 0u) << "the program carries no signature";

  std::wstring report = join(scratch_directory(), L"probe-report.txt");
  RunOptions options;
  // Four arguments: the escaped quotes must arrive as plain quotes inside the third, and the
  // closing pair of quotes as an empty fourth.
  options.arguments = L"\"first argument\" second \"a \\\"quoted\\\" one\" \"\"";
  options.set_environment = {{L"PROBE_REPORT", report}, {L"PROBE_EXIT_CODE", L"0x8BADF00D"}};
  RunResult run = run_program(signed_program, options);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0x8BADF00Du);
  ASSERT_TRUE(file_exists(report)) << "the child never ran: " << run.out << run.err;
  ProbeReport probe = parse_probe_report(read_file(report));
  // Drops the program's own name; the min keeps the range valid when the report lists no argv, so
  // the comparison fails cleanly.
  std::vector<std::wstring> arguments(probe.argv.begin() + std::min<size_t>(1, probe.argv.size()), probe.argv.end());
  EXPECT_EQ(arguments, (std::vector<std::wstring>{L"first argument", L"second", L"a \"quoted\" one", L""}));
}

}  // namespace
}  // namespace onefile::test
