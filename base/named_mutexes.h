// Named mutexes that stand for a folder: the unpack lock of a target directory, the use
// mark of a build's folder, and the turn of one launcher of an application to go through
// old builds. A name holds far fewer characters than a path, so it carries a hash of the
// path instead.
#pragma once

#include <windows.h>

#include <cstddef>

namespace onefile {

/// Room for the longest prefix in use, 16 hexadecimal digits and the NUL.
constexpr size_t kFolderObjectNameUnits = 64;

/// Writes `prefix` and the 64-bit FNV-1a hash of `folder`'s units, ASCII letters folded
/// to upper case, as 16 lower-case hexadecimal digits into `name`. Windows paths ignore
/// case; spellings that differ otherwise (short names, other case outside ASCII) get
/// objects of their own.
void folder_object_name(wchar_t (&name)[kFolderObjectNameUnits], const wchar_t* prefix, const wchar_t* folder);

/// Waits up to `wait_ms` for `mutex` (as CreateMutexW gave it, nullptr included) and
/// returns it held; otherwise closes it and returns nullptr. A mutex whose holder ended
/// while holding it is taken over: what the holder left is for the new holder to finish.
HANDLE take_mutex(HANDLE mutex, DWORD wait_ms);

/// Releases and closes a mutex that take_mutex gave; nullptr is ignored.
void release_mutex(HANDLE mutex);

}  // namespace onefile
