// How the packer names the folder of each build, and what the launcher names beside it:
// PARENT\NAME-ID, where NAME is the main program's safe name (1 to 64 of A-Z a-z 0-9 . _ -)
// and ID 16 lower-case hexadecimal digits. The launcher removes only folders whose names
// have exactly this form with its own NAME, so a folder of another application, of a
// chosen target spec or of anyone else is never taken for one of its builds.
#pragma once

#include <cstddef>

namespace onefile {

/// A removed build's folder is first renamed to its name and this, then deleted: a folder
/// that cannot be deleted whole stays under that name, which no launcher runs from, and a
/// later start of the application finishes it.
constexpr wchar_t kTombstoneSuffix[] = L".removing";

/// PARENT\NAME and this: a file whose last-write time says when a launcher of the
/// application last went through PARENT for old builds.
constexpr wchar_t kSweepStampSuffix[] = L".swept";

/// Where a build folder's name lies in its full path.
struct BuildFolderName {
  size_t parent_units;  // PARENT, without the "\" after it
  size_t name_units;    // NAME, without the "-" and the ID after it
};

/// True, with the parts in `parts`, when the last component of `folder` is NAME-ID, below
/// a PARENT of at least one unit.
bool parse_build_folder(const wchar_t* folder, BuildFolderName& parts);

/// True when the file name `name` is NAME-ID for the `name_units` units of NAME at `app`.
bool is_build_of(const wchar_t* name, const wchar_t* app, size_t name_units);

/// True when the file name `name` is NAME-ID and kTombstoneSuffix, for that NAME.
bool is_tombstone_of(const wchar_t* name, const wchar_t* app, size_t name_units);

}  // namespace onefile
