// Puts the launcher's process-wide state where a run has it before unpacking, so unit
// tests can call the payload code in-process.
#pragma once

#include <cstddef>
#include <string>

namespace onefile::test {

/// The stream reader over `payload` (magic included): decode buffer and decoder fresh,
/// nothing decoded yet. `payload` must outlive the reading.
void start_reading(const std::string& payload);
void start_reading(const char* payload, size_t size);

/// Entries go to `target`; the child executable is empty and the known-directory list
/// forgotten, as at the start of a run.
void start_unpacking(const std::wstring& target);

}  // namespace onefile::test
