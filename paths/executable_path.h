// The launcher's own path as the child is told it: directory in short form, file name long.
#pragma once

namespace onefile {

/// The process-wide executable path buffer, computed at the first call and unchanged
/// afterwards; later calls ask the system nothing. A module path that the system cannot
/// give whole makes the abnormal stop.
const wchar_t* get_executable_path();

/// Rewrites the directory part of a 4097-unit path buffer in its short form, in place,
/// keeping the file name in long form; the directory stays long when the system gives no
/// short form.
void shorten_directory(wchar_t* path);

}  // namespace onefile
