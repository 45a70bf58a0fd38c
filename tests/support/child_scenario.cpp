/*
 * Lets a test program run one named scenario in a child process: the parent puts the name in an
 * environment variable, and the child's matching ChildScenario runs its body while globals are
 * constructed, then exits before main.
 */
#include "tests/support/child_scenario.h"

#include <windows.h>

#include <cstring>

namespace onefile::test {
namespace {

constexpr wchar_t kScenarioVariable[] = L"ONEFILE_TEST_SCENARIO";

}  // namespace

ChildScenario::ChildScenario(const char* name, void (*body)()) {
  wchar_t selected[256];
  DWORD length = GetEnvironmentVariableW(kScenarioVariable, selected, 256);
  // An unset, overlong or different name leaves the constructor without effect, so the program
  // goes on as usual.
  if (length == 0 || length >= 256 || narrow(selected) != name) return;
  body();
  print(widen(kScenarioReturned));
  ExitProcess(0);
}

std::wstring this_program() {
  wchar_t path[32768];
  DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  return std::wstring(path, length);
}

RunResult run_child_scenario(const char* name, RunOptions options, const std::wstring& program) {
  options.set_environment[kScenarioVariable] = widen(name);
  return run_program(program, options);
}

void print(const std::wstring& text) {
  std::string bytes = narrow(text);
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace onefile::test
