// The command line the child is started with.
#pragma once

#include "launcher/bounded_copy.h"

namespace onefile {

/// Splits the launcher's command line, puts the launcher's module path in place of the
/// first argument and quotes every argument back so the child reads the same ones.
/// Returns the process-wide command-line buffer; a line over 32767 characters, or a
/// module path that cannot be read, makes the abnormal stop.
wchar_t* build_child_command_line();

/// Appends one argument, quoted where the child's splitting needs it.
void append_quoted_argument(WideBuffer& line, const wchar_t* argument);

}  // namespace onefile
