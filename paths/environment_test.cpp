// Environment variables by narrow name: what read_env gives back, and the name's limit.
#include "paths/environment.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "base/report.h"
#include "tests/support/child_scenario.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

constexpr char kVariable[] = "ONEFILE_TEST_VARIABLE";
constexpr wchar_t kWideVariable[] = L"ONEFILE_TEST_VARIABLE";

// A name of `length` characters, its last one distinct from the rest.
std::string name_of_length(size_t length) { return std::string(length - 1, 'N') + "Z"; }

// The value as read_env gives it, nothing shown as "(nothing)".
std::wstring read_for_test(const char* name) {
  wchar_t* value = read_env(name);
  std::wstring text = value != nullptr ? value : L"(nothing)";
  free(value);
  return text;
}

TEST(ReadEnv, GivesNothingForAbsentOrEmptyAndACopyOfAValue) {
  const struct {
    const wchar_t* value;  // nullptr: absent
    std::wstring read;
  } rows[] = {
      {nullptr, L"(nothing)"},
      {L"", L"(nothing)"},
      {L"C:\\Some Folder\\x", L"C:\\Some Folder\\x"},
      {L"caf\u00e9 \u4e2d", L"caf\u00e9 \u4e2d"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value != nullptr ? narrow(row.value) : "absent");
    SetEnvironmentVariableW(kWideVariable, row.value);
    EXPECT_EQ(read_for_test(kVariable), row.read);
  }

  wchar_t* first = read_env(kVariable);
  wchar_t* second = read_env(kVariable);
  EXPECT_NE(first, second) << "each call returns a new copy";
  free(first);
  free(second);
  SetEnvironmentVariableW(kWideVariable, nullptr);
}

TEST(WriteEnv, SetsTheVariableThatReadEnvThenGives) {
  write_env(kVariable, L"first value");
  EXPECT_EQ(read_for_test(kVariable), L"first value");
  write_env(kVariable, L"second");
  EXPECT_EQ(read_for_test(kVariable), L"second");
  SetEnvironmentVariableW(kWideVariable, nullptr);
}

// Each byte of a name becomes the UTF-16 unit of the same value.
TEST(WriteEnv, NameBytesBecomeUnitsOfTheSameValue) {
  write_env("ONEFILE_TEST_\xE9\x80", L"widened");
  wchar_t value[16];
  DWORD length = GetEnvironmentVariableW(L"ONEFILE_TEST_\u00e9\u0080", value, 16);
  EXPECT_EQ(std::wstring(value, length), L"widened");
  SetEnvironmentVariableW(L"ONEFILE_TEST_\u00e9\u0080", nullptr);
}

TEST(ReadEnv, ThirtyNineCharacterNameIsTheLongest) {
  std::string name = name_of_length(39);
  std::wstring wide_name = widen(name);
  write_env(name.c_str(), L"thirty-nine");
  wchar_t value[32];
  DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value, 32);
  EXPECT_EQ(std::wstring(value, length), L"thirty-nine");
  EXPECT_EQ(read_for_test(name.c_str()), L"thirty-nine");
  SetEnvironmentVariableW(wide_name.c_str(), nullptr);
}

const ChildScenario read_forty_character_name("read 40-character name", [] {
  print(read_for_test(name_of_length(40).c_str()));
});
const ChildScenario write_forty_character_name("write 40-character name", [] {
  write_env(name_of_length(40).c_str(), L"forty");
  print(L"written");
});

TEST(ReadEnv, FortyCharacterNameMakesTheAbnormalStop) {
  for (const char* scenario : {"read 40-character name", "write 40-character name"}) {
    SCOPED_TRACE(scenario);
    RunOptions run_options;
    run_options.set_environment = {{widen(name_of_length(40)), L"forty"}};
    RunResult run = run_child_scenario(scenario, run_options);
    EXPECT_EQ(run.exit_code, static_cast<DWORD>(kAbnormalStopStatus));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
}

// The system's longest value, 32767 characters, reaches a process only through the
// environment it is started with: setting it from inside is limited to 32766.
const ChildScenario read_longest_value("read the longest value", [] { print(read_for_test(kVariable)); });

TEST(ReadEnv, LongestValueIsReturnedWhole) {
  std::wstring longest;
  for (size_t i = 0; longest.size() < 32767; ++i) longest += std::to_wstring(i % 10);
  RunOptions run_options;
  run_options.set_environment = {{kWideVariable, longest}};
  RunResult run = run_child_scenario("read the longest value", run_options);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.out, narrow(longest) + kScenarioReturned);
}

}  // namespace
}  // namespace onefile::test
