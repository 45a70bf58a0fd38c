#include "old_builds/use_mark.h"

#include <windows.h>

#include "base/folder_locks.h"

namespace onefile {

// A remover holds the mark for one check and one rename, and only launchers of this
// account can hold it, so a launcher waits it out however long it takes.
void hold_use_mark(const wchar_t* folder) { lock_folder(folder, LockRole::kUse, false, INFINITE); }

bool claim_unused_folder(const wchar_t* folder) { return lock_folder(folder, LockRole::kUse, true, 0); }

void release_claim(const wchar_t* folder) { unlock_folder(folder, LockRole::kUse); }

}  // namespace onefile
