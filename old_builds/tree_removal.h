// Deleting a renamed build folder (a tombstone) with everything in it, as a program with
// an administrator's or a service's rights may have to: nothing outside the folder is ever
// reached. A junction or a symbolic link inside is deleted itself, never followed, and a
// folder is listed only once it has passed the private-cache check, so nobody else can
// have swapped it for a link since.
#pragma once

namespace onefile {

/// Deletes `folder` and everything below it. False as soon as something cannot be
/// deleted or a folder is refused by the check: what is left stays for a later try.
/// Uses process-wide buffers; one caller at a time.
bool remove_folder_tree(const wchar_t* folder);

}  // namespace onefile
