// The use mark of a build's folder. Windows keeps only loaded images from being moved, and
// Wine renames folders with open files, so neither says whether a build is in use: the
// mark does. It is a named mutex in the Global\ namespace, so that every session of the
// machine sees it (a scheduled task runs in a session of its own with the user's %TEMP%),
// named after the folder. A launcher of the build keeps a handle to it for its whole
// life, its child's run included. A remover makes it itself and owns it while it checks
// and renames the folder; a launcher of that build that starts meanwhile waits for it, and
// then finds no folder and unpacks afresh.
#pragma once

#include <windows.h>

namespace onefile {

/// Opens or makes the mark of `folder`, waits while a remover owns it (5 s at most), and
/// keeps a handle until the process ends. Silent when the mark cannot be made or opened (another
/// account's object of that name, say): the run goes on, and a remover, which cannot make
/// it either, leaves the folder alone.
void hold_use_mark(const wchar_t* folder);

/// For a remover: makes the mark of `folder` and owns it. nullptr when the mark exists
/// already (a launcher of that build runs, or another remover has it) or cannot be made.
HANDLE claim_unused_folder(const wchar_t* folder);

/// Lets a launcher of the folder's build that waits for the mark go on; nullptr is ignored.
void release_claim(HANDLE mark);

}  // namespace onefile
