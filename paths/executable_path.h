// The launcher's own path, read from the system once: as the system gives it, for
// {PROGRAM} and the child's first argument, and as the child is told its directory
// (directory in short form, file name long).
#pragma once

#include <cstddef>

namespace onefile {

/// Both buffers of the launcher's path: at most 4096 units, and the NUL.
constexpr size_t kExecutablePathUnits = 4097;

/// The process-wide executable path buffer, filled by get_executable_path.
extern wchar_t executable_path[kExecutablePathUnits];

/// The launcher's module path as the system gives it, read at the first call into a
/// process-wide buffer and kept; later calls ask the system nothing. nullptr when the
/// system cannot give it, or only cut short to fit the buffer; the next call asks again.
const wchar_t* read_module_path();

/// The process-wide executable path buffer: the module path with its directory in short
/// form, computed at the first call and unchanged afterwards; later calls ask the system
/// nothing. A module path that the system cannot give whole makes the abnormal stop.
const wchar_t* get_executable_path();

/// Rewrites the directory part of a 4097-unit path buffer in its short form, in place,
/// keeping the file name in long form; the directory stays long when the system gives no
/// short form.
void shorten_directory(wchar_t* path);

}  // namespace onefile
