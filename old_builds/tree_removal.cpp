#include "old_builds/tree_removal.h"

#include <windows.h>

#include <cwchar>

#include "folder_security/directory_security.h"

namespace onefile {
namespace {

// The longest path Windows can name: a tombstone's name is longer than its folder's was,
// and anything the unpacked application made inside may be deeper still.
constexpr size_t kTreePathUnits = 32768;

wchar_t tree_path[kTreePathUnits];
WIN32_FIND_DATAW tree_entry;

bool append(size_t& units, const wchar_t* text) {
  size_t length = wcslen(text);
  if (units + length + 1 > kTreePathUnits) return false;
  wmemcpy(tree_path + units, text, length + 1);
  units += length;
  return true;
}

// Deletes the files and links in the folder at tree_path, up to its first real folder,
// whose path it leaves in tree_path with `units` set to its length. False on a failure.
bool clear_files(size_t& units, bool& found_folder) {
  size_t folder_units = units;
  found_folder = false;
  if (!is_private_folder(tree_path) || !append(units, L"\\*")) return false;
  HANDLE search = FindFirstFileExW(tree_path, FindExInfoBasic, &tree_entry, FindExSearchNameMatch, nullptr, 0);
  units = folder_units;
  tree_path[units] = L'\0';
  if (search == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    const wchar_t* name = tree_entry.cFileName;
    if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) continue;
    DWORD attributes = tree_entry.dwFileAttributes;
    if (!append(units, L"\\") || !append(units, name)) {
      ok = false;
      break;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // The link itself, whichever kind: RemoveDirectoryW and DeleteFileW never follow one.
      ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(tree_path) : DeleteFileW(tree_path);
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      found_folder = true;
      break;
    } else {
      if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) SetFileAttributesW(tree_path, attributes & ~FILE_ATTRIBUTE_READONLY);
      ok = DeleteFileW(tree_path);
    }
    units = folder_units;
    tree_path[units] = L'\0';
  } while (ok && FindNextFileW(search, &tree_entry));
  FindClose(search);
  return ok;
}

}  // namespace

// Depth first without recursion, so a deep tree needs no stack: go down to a folder that
// holds no folder, empty it, delete it, go back up one level and list that folder again.
bool remove_folder_tree(const wchar_t* folder) {
  size_t top_units = 0;
  tree_path[0] = L'\0';
  if (!append(top_units, folder)) return false;
  size_t units = top_units;
  for (;;) {
    bool found_folder;
    if (!clear_files(units, found_folder)) return false;
    if (found_folder) continue;
    if (!RemoveDirectoryW(tree_path)) return false;
    if (units == top_units) return true;
    while (tree_path[units - 1] != L'\\') --units;
    tree_path[--units] = L'\0';
  }
}

}  // namespace onefile
