// The use mark of a build's folder. Windows keeps only loaded images from being moved, and
// Wine renames folders with open files, so neither says whether a build is in use: the
// mark does. It is the folder's use range in the lock file (base/folder_locks.h), which
// every session that shares the folder sees. A launcher of the build holds it shared for
// its whole life, its child's run included. A remover holds it exclusive while it checks
// and renames the folder; a launcher of that build that starts meanwhile waits for it, and
// then finds no folder and unpacks afresh.
#pragma once

namespace onefile {

/// Waits while a remover holds the mark of `folder`, then holds it shared until the
/// process ends.
void hold_use_mark(const wchar_t* folder);

/// For a remover: holds the mark of `folder` exclusive. False when a launcher of that
/// build runs, or another remover has it.
bool claim_unused_folder(const wchar_t* folder);

/// Lets a launcher of the folder's build that waits for the mark go on.
void release_claim(const wchar_t* folder);

}  // namespace onefile
