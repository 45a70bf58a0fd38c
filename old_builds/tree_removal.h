// Deleting a renamed build folder (a tombstone) with everything in it, as a program with
// an administrator's or a service's rights may have to: nothing outside the folder is ever
// reached. Every folder is reached through a handle, checked through it, listed through it,
// and each of its entries is opened relative to it and deleted through the entry's own
// handle (old_builds/folder_entries.h): a junction or a symbolic link inside is deleted
// itself, never followed, and renaming or replacing anything on the tombstone's path
// meanwhile changes nothing of what is deleted.
#pragma once

#include <windows.h>

namespace onefile {

/// Deletes the folder `folder` is open on (opened as a folder by open_folder or open_entry,
/// or with at least their access) and everything below it, each folder once it has
/// passed the private-folder check; closes `folder`. False as soon as something cannot be
/// deleted, a folder is refused by the check, or the tree goes deeper than a path can
/// name: what is left stays for a later try. Uses process-wide buffers; one caller at a
/// time.
bool remove_folder_tree(HANDLE folder);

}  // namespace onefile
