// Only folders that no other account can write into, replace or rename are unpacked into.
// The launcher runs what it finds in its target directory once each file's CRC-32
// matches, and a CRC-32 is easy to forge: whoever could plant a file there, or swap the
// folder for one of their own through a parent, would run code with the rights of
// whoever starts the launcher next (a service, an elevated program). So every directory
// the launcher makes is private to the user, SYSTEM and Administrators, and the target
// and every folder above it are checked once per run, before anything in the target is
// read or written.
#pragma once

#include <windows.h>

namespace onefile {

/// Security attributes for a new directory: a protected DACL, inherited by everything made
/// inside, that grants full control to the current user, SYSTEM and Administrators only;
/// for an elevated launcher, owned by Administrators, with full control for SYSTEM and
/// Administrators and read and execute alone for the user. Null when the current user
/// cannot be read; the directory then gets the default.
SECURITY_ATTRIBUTES* private_directory_security();

/// Security attributes for an elevated launcher's lock file: SYSTEM and Administrators
/// alone. Null for any other launcher, whose lock file takes its folder's.
SECURITY_ATTRIBUTES* lock_file_security();

/// Checks the target directory, if it exists, and each existing folder above it up to
/// the volume root. Refuses, through the open message with the refused folder's path and
/// exit status 2, a folder owned by an account other than the current user (not even
/// that one for an elevated launcher), SYSTEM, Administrators or TrustedInstaller, a target that grants another account a right to
/// write, add, delete, change permissions or take ownership, and a parent that grants
/// another account the right to delete it or what is inside it, change its permissions or
/// take its ownership. A folder on a volume that keeps no ACLs is accepted, and so, for an
/// elevated launcher, is one on a local volume that keeps no owner (a probe file made
/// there with Administrators as owner reads back with another); a folder whose security
/// cannot be read otherwise is refused.
void check_target_directory();

/// True when the item `folder` is open on (with READ_CONTROL, opened without following a
/// link) is a folder itself, not a link, that the check would accept as a target: owned by
/// a trusted account and granting no other account a right to write, add, delete, change
/// permissions or take ownership. Asked of a handle, so the folder judged is the one the
/// caller goes on to use, whatever happens to its path meanwhile. Reads the security into
/// the same process-wide buffer as the check, so only one thread at a time may ask.
bool is_private_folder(HANDLE folder);

/// For a directory that CreateDirectoryW found already there: when it is the target or
/// a folder above it, and the check found it missing, checks it as check_target_directory
/// does, since another account may have made it since. A folder the check accepted is
/// not read again.
void check_found_directory(const wchar_t* path);

}  // namespace onefile
