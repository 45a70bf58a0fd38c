// A launcher terminated at a random moment while it unpacks leaves partly written files
// behind; the next run must repair them, so that the tree is byte for byte the payload's.
//
// ONEFILE_KILL_TRIALS sets the number of trials (the long version runs 50 through
// bench/faults.sh). The kill moments come from a seed that the test prints; set
// ONEFILE_KILL_SEED to it to make the same moments again.
#include <gtest/gtest.h>
#include <windows.h>

#include <random>

#include "tests/support/app_trees.h"
#include "tests/support/fault_suite_settings.h"
#include "tests/support/payload_kit.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

int trial_count() { return environment_number("ONEFILE_KILL_TRIALS", 5); }

TEST(KilledUnpack, TheNextRunLeavesTheTreeAsPacked) {
  std::wstring scratch = scratch_directory();
  std::vector<PayloadEntry> entries{{u"probe.exe", read_file(probe_path())}};
  for (PayloadEntry& entry : system_dll_entries(24 * 1000 * 1000)) entries.push_back(std::move(entry));
  for (PayloadEntry& entry : text_file_entries(400, 16, 11)) entries.push_back(std::move(entry));
  FrameOptions options;
  options.threads = 2;
  std::wstring launcher = make_launcher(build_payload(entries, options), join(scratch, L"launcher.exe"));

  // A whole first run shows how long unpacking takes here, from the first file to the
  // last; the kills fall inside that span.
  auto last_file_in = [&](const std::wstring& target) {
    return join(target, std::wstring(entries.back().name.begin(), entries.back().name.end()));
  };
  std::wstring first_target = join(join(scratch, L"temp-whole"), L".onefile_cache");
  StartedProgram whole = start_program(launcher, in_temp(join(scratch, L"temp-whole")));
  while (!file_exists(join(first_target, L"probe.exe")) && WaitForSingleObject(whole.process, 0) == WAIT_TIMEOUT) Sleep(1);
  DWORD first_file_at = GetTickCount();
  while (!file_exists(last_file_in(first_target)) && WaitForSingleObject(whole.process, 0) == WAIT_TIMEOUT) Sleep(1);
  DWORD unpack_ms = GetTickCount() - first_file_at;
  RunResult whole_run = finish_program(whole, 120000);
  ASSERT_EQ(whole_run.exit_code, 0u) << whole_run.out << whole_run.err;
  expect_tree(first_target, entries);

  std::mt19937 random(announced_seed("ONEFILE_KILL_SEED", "kill moments"));
  int killed_while_running = 0, left_unfinished = 0;
  for (int trial = 0; trial < trial_count(); ++trial) {
    std::wstring temp = join(scratch, L"temp" + std::to_wstring(trial));
    DWORD kill_after_ms = random() % (unpack_ms + 1);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", killed after " + std::to_string(kill_after_ms) + " ms");
    StartedProgram running = start_program(launcher, in_temp(temp));
    // The kill falls between the first file and the last: a process that Wine is still
    // starting, the launcher's own or its child, can be left behind half made when it is
    // terminated, holding the test's output open.
    std::wstring target = join(temp, L".onefile_cache");
    std::wstring last_file = last_file_in(target);
    while (!file_exists(join(target, L"probe.exe")) && WaitForSingleObject(running.process, 1) == WAIT_TIMEOUT) {
    }
    bool killed = WaitForSingleObject(running.process, kill_after_ms) == WAIT_TIMEOUT && !file_exists(last_file);
    if (killed) {
      ++killed_while_running;
      TerminateProcess(running.process, 0xDEAD);
    }
    finish_program(running, 60000);
    if (killed && list_tree(target).size() < entries.size()) ++left_unfinished;

    RunResult repair = run_program(launcher, in_temp(temp));
    ASSERT_EQ(repair.exit_code, 0u) << repair.out << repair.err;
    expect_tree(target, entries);
    remove_tree(temp);
  }
  std::cout << killed_while_running << " of " << trial_count() << " launchers were killed while unpacking, "
            << left_unfinished << " left files missing (unpacking took " << unpack_ms << " ms)\n";
  EXPECT_GT(left_unfinished, 0) << "no launcher was killed in the middle of unpacking, so no repair was tested";
}

}  // namespace
}  // namespace onefile::test
