// A folder and its entries reached through handles only, for the removal of old builds: the
// folder is opened once, without following a link, and listed through that handle; each
// entry is opened relative to it by the name the listing gave, again without following a
// link, and is renamed or deleted through a handle of its own. Whoever can rename or
// replace things on the folder's path meanwhile (a program of the same user, when the
// launcher runs with more rights) changes nothing of what these handles reach.
//
// Wine 8 does not hold to that for a Unix symbolic link: it lists a link to a folder as a
// folder and a reparse point and a link to a file as a plain file, opens what either leads
// to even with FILE_OPEN_REPARSE_POINT, and deletes that through such a handle. So every
// opened entry's name is compared with its folder's and the listed name, and an entry that
// leads elsewhere is never opened; under Wine such a link stays where it is.
#pragma once

#include <windows.h>

#include <cstddef>

namespace onefile {

/// The longest full path an opened entry may have, in UTF-16 units: the longest Windows
/// can name, so the longest whose name can be compared.
constexpr size_t kEntryPathUnits = 32768;
/// A file name's longest form, NUL included.
constexpr size_t kEntryNameUnits = 256;
/// What one listing call fills: room for many entries, and at least one of the longest name.
constexpr size_t kListingBatchBytes = 16384;

/// One listing of a folder, one batch of entries at a time, and the entry it is at.
struct FolderListing {
  HANDLE folder;
  /// The entry it is at: its name, NUL-terminated, and what the listing says of it.
  wchar_t name[kEntryNameUnits];
  size_t name_units;
  DWORD attributes;
  ULONGLONG last_write_ticks;  // FILETIME ticks: 100 ns since 1601
  // The folder's own name as the system gives it, to compare each opened entry with.
  alignas(8) unsigned char folder_name[sizeof(FILE_NAME_INFO) + kEntryPathUnits * sizeof(wchar_t)];
  alignas(8) unsigned char batch[kListingBatchBytes];
  size_t next_offset;  // where the next entry of the batch lies; 0 when a new batch is due
  bool started;
  /// Set when the listing stopped because the folder could not be listed.
  bool failed;
};

/// Opens the folder at `path` itself, never what a link in its place leads to, as a
/// folder: to list and check it. Null when it cannot be opened.
HANDLE open_folder(const wchar_t* path);

/// Starts a listing of `folder` from its first entry. False when the folder's name
/// cannot be read, so that no entry of it could be checked.
bool start_listing(FolderListing& listing, HANDLE folder);

/// Moves to the next entry other than "." and "..". False at the end of the folder, and
/// when the folder cannot be listed, which sets `failed`.
bool next_entry(FolderListing& listing);

/// Opens the entry `name` (a file name) of the listed folder, relative to that folder and
/// without following a link: `as_folder`, to list and check it, else to delete it. Null
/// when it cannot be opened, and when what was opened is not named as the folder's entry
/// `name` (a Unix symbolic link under Wine).
HANDLE open_entry(const FolderListing& listing, const wchar_t* name, size_t name_units, bool as_folder);

/// open_entry for the entry the listing is at, as a folder when it is listed as one.
HANDLE open_listed_entry(const FolderListing& listing);

/// The attributes and the last-write time (FILETIME ticks) of the item `item` is open on.
bool read_item_basics(HANDLE item, DWORD& attributes, ULONGLONG& last_write_ticks);

/// Deletes the item `item` is open on (opened to be deleted) through that handle, a
/// read-only file included: a link itself, never what it leads to. Its name goes at once
/// where the system can (as with DeleteFileW on current Windows), else once its last
/// handle is closed.
bool delete_item(HANDLE item);

/// Deletes the empty folder `folder` is open on (opened as a folder) through a handle of
/// its own, opened relative to `folder`; it goes once `folder` is closed too.
bool delete_folder(HANDLE folder);

/// Renames the folder `folder` is open on (opened as a folder) to `name` in the folder
/// `parent` is open on, through a handle of its own opened relative to `folder`, never
/// replacing an item of that name. Under Wine `folder` still names the old path
/// afterwards, so the renamed folder is to be opened afresh by its new name.
bool rename_folder(HANDLE folder, HANDLE parent, const wchar_t* name);

}  // namespace onefile
