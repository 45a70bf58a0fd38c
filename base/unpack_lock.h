// Launchers of one app that start together share its target directory. Without a turn
// each, one launcher rewrites a file that another has already written and whose child is
// reading it, and that child finds the file missing or half written. The unpack lock is a
// named mutex in the session's Local\ namespace, named after the target directory, held
// from before the first reuse check until unpacking ends: a second launcher waits, then
// finds every file in place and writes nothing.
#pragma once

#include <windows.h>

namespace onefile {

/// Waits for the lock of this target directory and takes it. A lock left by a launcher
/// that ended while holding it is taken over; the reuse check repairs what it left. When
/// the lock cannot be made or waited for, the run unpacks without it and waits for no
/// other launcher.
void acquire_unpack_lock(const wchar_t* target_directory);

/// Lets the next launcher of this target directory unpack.
void release_unpack_lock();

/// Takes the lock of another folder without waiting, as the removal of an old build's
/// folder does: a launcher of that build holds it while it checks or writes the folder.
/// The held lock, for release_mutex, or nullptr when another holds it or it cannot be made.
HANDLE try_unpack_lock(const wchar_t* folder);

}  // namespace onefile
