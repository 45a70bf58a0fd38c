// The argument-quoting table, shared by the command-line unit test and the end-to-end
// launch test: what a user types after the launcher's name, the arguments the system's
// splitting gives the launcher, and the text the launcher passes on after the child's
// module path, which the same splitting must read back as the same arguments.
#pragma once

#include <string>
#include <vector>

namespace onefile::test {

struct QuotingCase {
  std::wstring typed;
  std::vector<std::wstring> received;
  std::wstring passed;
};

extern const std::vector<QuotingCase> kQuotingCases;

}  // namespace onefile::test
