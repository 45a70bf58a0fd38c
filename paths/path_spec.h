// Path specs: build-time texts that name a folder through placeholders in braces.
//
// {TEMP} {PROGRAM} {PROGRAM_BASE} {PROGRAM_DIR} {PID} {HOME} {CACHE_DIR} {TIME}, matched
// without regard to ASCII case; every other character is literal.
#pragma once

#include <cstddef>

#include "base/bounded_copy.h"

namespace onefile {

/// Expands `spec` into `output`, a buffer of `capacity` units, always NUL-terminated.
/// False when a placeholder is unknown, literal text does not fit, or the temporary
/// folder, a shell folder or the launcher's path cannot be read or does not fit whole;
/// any other value that does not fit makes the abnormal stop. Sets MORVIK_ONEFILE_START
/// when {TIME} computes the time.
bool expand_path_spec(wchar_t* output, const wchar_t* spec, size_t capacity);

/// Appends the current user's profile folder to `output`, as userenv's
/// GetUserProfileDirectoryW gives it for this process's token: the folder that
/// SHGetFolderPathW(CSIDL_PROFILE) gives, without loading SHELL32 (under Wine 8, loading
/// SHELL32 and asking it took 94 ms, userenv 4 ms: medians of 15 alternating runs on 2
/// busy cores, 2026-12-18). userenv is loaded from the system folder on first use. False
/// when it cannot be loaded or has no such folder; a folder that does not fit makes the
/// abnormal stop.
bool append_profile_folder(WideBuffer& output);

/// Appends the current user's shell folder `folder_id` (CSIDL_LOCAL_APPDATA) to `output`,
/// asking SHELL32, which is loaded from the system folder on first use. False when the
/// shell cannot be loaded or has no such folder; a folder that does not fit makes the
/// abnormal stop.
bool append_shell_folder(WideBuffer& output, int folder_id);

}  // namespace onefile
