#include "old_builds/tree_removal.h"

#include "folder_security/directory_security.h"
#include "old_builds/folder_entries.h"

namespace onefile {
namespace {

// As deep as the longest path Windows can name goes, a one-unit name and a separator a
// level: a tombstone holds what the unpacked application made inside, which may be deeper
// than anything the launcher unpacks.
constexpr size_t kTreeDepthLimit = kEntryPathUnits / 2;

// The open folders from the tree's top down to the one being emptied.
HANDLE open_folders[kTreeDepthLimit];
FolderListing tree_listing;

// Deletes the links and files in `folder` up to its first real folder, which it returns in
// `sub_folder`, open, once it has passed the check. False on a failure.
bool clear_files(HANDLE folder, HANDLE& sub_folder) {
  sub_folder = nullptr;
  if (!start_listing(tree_listing, folder)) return false;
  while (next_entry(tree_listing)) {
    HANDLE item = open_listed_entry(tree_listing);
    if (item == nullptr) return false;
    // What the handle is open on, not what the listing showed: the entry may have been
    // replaced since, and the handle is what gets deleted.
    DWORD attributes;
    ULONGLONG last_write_ticks;
    if (!read_item_basics(item, attributes, last_write_ticks)) {
      CloseHandle(item);
      return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      if (is_private_folder(item)) {
        sub_folder = item;
        return true;
      }
      CloseHandle(item);
      return false;
    }
    // A file, or a link of whichever kind: the item itself.
    bool deleted = delete_item(item);
    CloseHandle(item);
    if (!deleted) return false;
  }
  return !tree_listing.failed;
}

}  // namespace

// Depth first without recursion: go down to a folder that holds no folder, empty it,
// delete it, go back up one level and list that folder again.
bool remove_folder_tree(HANDLE folder) {
  size_t depth = 0;
  open_folders[0] = folder;
  bool ok = is_private_folder(folder);
  while (ok) {
    HANDLE sub_folder;
    ok = clear_files(open_folders[depth], sub_folder);
    if (ok && sub_folder != nullptr) {
      ok = depth + 1 < kTreeDepthLimit;
      if (ok) {
        open_folders[++depth] = sub_folder;
      } else {
        CloseHandle(sub_folder);
      }
      continue;
    }
    ok = ok && delete_folder(open_folders[depth]);
    if (!ok) break;
    // The emptied folder goes with its last handle.
    CloseHandle(open_folders[depth]);
    if (depth == 0) return true;
    --depth;
  }
  for (size_t level = 0; level <= depth; ++level) CloseHandle(open_folders[level]);
  return false;
}

}  // namespace onefile
