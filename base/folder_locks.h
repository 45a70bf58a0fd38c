// The locks that launchers of one target share: byte ranges of one lock file in the
// target's parent folder, PARENT\.onefile.lock, taken with LockFileEx.
//
// Why a file and not named kernel objects: the parent is a folder that the private-folder
// check has accepted, so no other account can open, replace or delete the file, and so
// none can take a lock or deny it; a named object's name is known to everyone, and any
// account could make it first with a security that shuts the launcher out, or hold it for
// ever. A file's locks reach every session that shares the folder (a scheduled task runs
// in a session of its own with the user's %TEMP%), and the system releases them when
// their holder ends, however it ends.
//
// Each folder that launchers lock (a target, an old build's folder, an application's
// sweep stamp) has its ranges at an offset made from a hash of its full path: two folders
// whose hashes meet share a range and take turns, which costs time, never safety.
#pragma once

#include <windows.h>

#include <cstdint>

namespace onefile {

/// What a range stands for.
enum class LockRole : uint64_t {
  kUnpack = 0,     // a launcher checks or writes the folder; a remover renames it
  kUse = 1,        // launchers of the build run (shared); a remover checks it (exclusive)
  kSweepTurn = 2,  // one launcher of the application goes through old builds
};

/// The lock file's name in the target's parent folder.
constexpr wchar_t kLockFileName[] = L".onefile.lock";

/// The offset of `folder`'s range for `role`: ASCII letters fold to upper case, as
/// Windows paths ignore case; spellings that differ otherwise get ranges of their own.
uint64_t lock_offset(const wchar_t* folder, LockRole role);

/// Opens the lock file of the folders in `parent` for this run, making it when it is
/// missing, and keeps it until the process ends. Reports the open message naming the lock
/// file, exit status 2, when it cannot be opened. A lock file that this account cannot
/// make, in a folder it cannot add to, is no failure: the run goes on without locks. A
/// new lock file gets `security` (null: its folder's).
void open_lock_file(const wchar_t* parent, SECURITY_ATTRIBUTES* security);

/// Whether the run has a lock file: false after open_lock_file found none it could make.
/// Without one the upkeep of old builds removes nothing, as it could not know whether a
/// build runs.
bool has_lock_file();

/// Waits until `folder`'s range for `role` is locked: exclusive, or shared with others
/// who lock it shared. Waits for ever with `wait_ms` INFINITE, and reports the open
/// message naming the lock file when the system cannot lock it; false once `wait_ms` has
/// passed or, with 0, at once when another holds it. True at once without a lock file.
bool lock_folder(const wchar_t* folder, LockRole role, bool exclusive, DWORD wait_ms);

/// Unlocks what lock_folder locked; nothing without a lock file.
void unlock_folder(const wchar_t* folder, LockRole role);

}  // namespace onefile
