// Applications to pack for the fault suites: real Windows DLLs from the system folder and
// generated text files in nested folders, the same on every machine with the same Wine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/payload_kit.h"
#include "tests/support/test_bytes.h"

namespace onefile::test {

/// The first DLLs of the system folder in name order, up to `limit_bytes` together, as
/// entries named "dlls\<name>".
std::vector<PayloadEntry> system_dll_entries(size_t limit_bytes);

/// `files` text-like files of 1 to 16 KiB, spread over `folders` folders two levels deep.
std::vector<PayloadEntry> text_file_entries(int files, int folders, uint64_t seed);

/// Checks that `directory` holds exactly these entries and nothing else, byte for byte.
void expect_tree(const std::wstring& directory, const std::vector<PayloadEntry>& entries);

}  // namespace onefile::test
