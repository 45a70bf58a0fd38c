#include "tests/support/shown_messages.h"

#include "tests/support/test_bench.h"

namespace onefile::test {

std::string open_failure_shown(const std::wstring& full_path) {
  return kOpenFailureBeforePath + narrow(full_path) + kOpenFailureAfterPath;
}

}  // namespace onefile::test
