// The launcher's own path as a test chooses it: this test program's import of
// GetModuleFileNameW answers with a given path, as the system would, and counts the calls.
// A path longer than any real one can be tried this way without making one on disk.
#pragma once

#include <cstddef>
#include <string>

namespace onefile::test {

/// From now on GetModuleFileNameW answers `path` the way the system does: cut to fit
/// with its NUL and the capacity returned when the buffer is too small, else the length.
/// An empty `path` makes the call fail with ERROR_INVALID_HANDLE.
void answer_module_path(const std::wstring& path);

/// The calls of GetModuleFileNameW since the first answer_module_path.
int module_path_calls();

/// A module path of `units` UTF-16 units (at least 32), without a space, in a folder that
/// does not exist, so that it has no short form: C:\onefile-missing-folder\mmm...m.exe.
std::wstring module_path_of(size_t units);

}  // namespace onefile::test
