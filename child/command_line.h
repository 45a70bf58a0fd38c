// The command line the child is started with.
#pragma once

#include <cstddef>

namespace onefile {

/// The command-line buffer's size: the longest line the child can be given, and its NUL.
constexpr size_t kCommandLineUnits = 32768;

/// Splits the launcher's command line by the system's rules (child/command_line_split.h),
/// puts the launcher's module path in place of the first argument and quotes every
/// argument back so the child reads the same ones. Returns the process-wide command-line
/// buffer; a line over 32767 characters, given or built, or a module path that cannot be
/// read whole, makes the abnormal stop.
wchar_t* build_child_command_line();

/// The step after the split: fills the command-line buffer with `module_path`, then the
/// split arguments after the first of the `count` ones, each quoted where the child's
/// splitting needs it and one space between them. Returns the buffer; a line over 32767
/// characters makes the abnormal stop.
wchar_t* write_child_command_line(const wchar_t* const* arguments, size_t count, const wchar_t* module_path);

}  // namespace onefile
