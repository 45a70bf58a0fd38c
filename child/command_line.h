// The command line the child is started with.
#pragma once

#include <cstddef>

namespace onefile {

/// The command-line buffer's size: the longest line the child can be given, and its NUL.
constexpr size_t kCommandLineUnits = 32768;

/// Splits the launcher's command line, puts the launcher's module path in place of the
/// first argument and quotes every argument back so the child reads the same ones.
/// Returns the process-wide command-line buffer; a line over 32767 characters, or a
/// module path that cannot be read whole, makes the abnormal stop. When the command line
/// cannot be split, the run ends with the launch message instead.
wchar_t* build_child_command_line();

/// The step after the split: fills the command-line buffer with the `count` split
/// arguments, the first replaced by `module_path`, each quoted where the child's
/// splitting needs it and one space between them. Returns the buffer; a line over 32767
/// characters makes the abnormal stop.
wchar_t* write_child_command_line(wchar_t** arguments, int count, const wchar_t* module_path);

}  // namespace onefile
