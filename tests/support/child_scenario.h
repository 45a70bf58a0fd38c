// Scenarios that must run in a process of their own: code that ends the process, or that
// depends on the program's own name, place or first-time state. The test program re-runs
// itself (or a copy of itself) as a child that runs one scenario instead of its tests.
#pragma once

#include <string>

#include "tests/support/test_bench.h"

namespace onefile::test {

/// Printed on standard output by the child when a scenario's body returns, so the parent
/// can tell a run that went on to the end from one that was stopped.
inline constexpr char kScenarioReturned[] = "scenario returned\n";

/// Declared at namespace scope: when this program runs as the child of
/// run_child_scenario(name), the constructor runs `body` before any test, prints
/// kScenarioReturned if it returns, and ends the process with status 0.
struct ChildScenario {
  ChildScenario(const char* name, void (*body)());
};

/// This test program's own path.
std::wstring this_program();

/// Runs `program` (this test program or a copy of it) as a child that runs the scenario.
RunResult run_child_scenario(const char* name, RunOptions options = {}, const std::wstring& program = this_program());

/// Writes text on standard output, unbuffered, as UTF-8.
void print(const std::wstring& text);

}  // namespace onefile::test
