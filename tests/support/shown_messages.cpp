/*
 * Builds the expected open messages by setting the path, as UTF-8, between the fixed texts.
 */
#include "tests/support/shown_messages.h"

#include "tests/support/test_bench.h"

namespace onefile::test {

std::string open_failure_text(const std::wstring& full_path) {
  return kOpenFailureBeforePath + narrow(full_path) + kOpenFailureAfterPath;
}

std::string open_failure_shown(const std::wstring& full_path) { return open_failure_text(full_path) + kLineEndShown; }

}  // namespace onefile::test
