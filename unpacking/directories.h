// Making the directories above an entry's file, with a list of the ones already known.
#pragma once

#include <cstddef>

namespace onefile {

constexpr size_t kKnownDirectoryLimit = 1024;

/// Directories this run made or found, as copies on the heap; the first is the user's
/// profile folder. Past the limit no more are remembered.
extern wchar_t* known_directories[kKnownDirectoryLimit];
extern size_t known_directory_count;

/// True when the directory may be taken to exist afterwards: known to this run, a bare
/// drive such as "C:", created, or already there. False on any other failure of
/// CreateDirectoryW, with nothing shown: the caller decides what it means. Ends the run
/// instead of returning in two cases: a directory found already there that is the target
/// or a folder above it, and that the security check refuses, through the open message
/// (check_found_directory); and on the first call, which remembers the home directory as
/// known, a {HOME} that cannot be expanded, through the spec message.
bool create_directory(const wchar_t* path);

/// True when this run itself created the directory that holds the file at `file_path`
/// (CreateDirectoryW succeeded), so the directory was empty then and the file is not
/// there unless this run wrote it. Directories found in place, or not remembered once
/// the list is full, give false.
bool parent_made_by_this_run(const wchar_t* file_path);

/// Makes the missing directories above the file at `file_path`, trying its directory
/// first, then one level higher after each failure, then every failed level again from
/// the top down. True when the file's directory exists afterwards.
bool create_parent_directories(const wchar_t* file_path);

}  // namespace onefile
