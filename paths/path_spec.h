// Path specs: build-time texts that name a folder through placeholders in braces.
//
// {TEMP} {PROGRAM} {PROGRAM_BASE} {PROGRAM_DIR} {PID} {HOME} {CACHE_DIR} {TIME}, matched
// without regard to ASCII case; every other character is literal.
#pragma once

#include <cstddef>

namespace onefile {

/// Expands `spec` into `output`, a buffer of `capacity` units, always NUL-terminated.
/// False when a placeholder is unknown, literal text does not fit, or a folder or the
/// launcher's path cannot be read; a value that does not fit makes the abnormal stop.
bool expand_path_spec(wchar_t* output, const wchar_t* spec, size_t capacity);

/// Appends the shell folder `folder_id` (CSIDL_PROFILE or CSIDL_LOCAL_APPDATA) at
/// `position`, which has `room_left` units; advances both. False when the shell has no
/// such folder; a folder that does not fit makes the abnormal stop.
bool append_shell_folder(wchar_t*& position, int folder_id, size_t& room_left);

}  // namespace onefile
