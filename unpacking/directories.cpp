#include "unpacking/directories.h"

#include <windows.h>

#include <cwchar>

#include "base/bounded_copy.h"
#include "base/process_state.h"
#include "base/report.h"
#include "paths/path_spec.h"
#include "folder_security/directory_security.h"

namespace onefile {

wchar_t* known_directories[kKnownDirectoryLimit];
size_t known_directory_count;

namespace {

constexpr wchar_t kHomeSpec[] = L"{HOME}";

wchar_t home_directory[kPathBufferUnits];
// The file's path cut back to the folder that the walk tries: its own folder, or one above.
wchar_t ancestor_path[kPathBufferUnits];
// Where each level of the upward walk cut `ancestor_path`; a path buffer has fewer levels
// than units.
size_t cut_positions[kPathBufferUnits];
// Beside each known directory: whether this run created it.
bool made_by_this_run[kKnownDirectoryLimit];

// A copy that cannot be allocated is not remembered: the directory still exists, and
// a later file in it costs one more CreateDirectoryW.
void remember(const wchar_t* path, bool made) {
  if (known_directory_count >= kKnownDirectoryLimit) return;
  if (wchar_t* copy = _wcsdup(path)) {
    made_by_this_run[known_directory_count] = made;
    known_directories[known_directory_count++] = copy;
  }
}

bool is_known(const wchar_t* path) {
  // Newest first: files of one directory come together, so a hit is usually the last entry.
  for (size_t i = known_directory_count; i > 0; --i) {
    if (wcscmp(known_directories[i - 1], path) == 0) return true;
  }
  return false;
}

size_t last_separator(const wchar_t* path, size_t length) {
  for (size_t i = length; i > 1; --i) {
    if (path[i - 1] == L'\\') return i - 1;
  }
  return 0;
}

}  // namespace

bool create_directory(const wchar_t* path) {
  if (known_directory_count == 0) {
    if (!expand_path_spec(home_directory, kHomeSpec, kPathBufferUnits)) report_spec_error(kHomeSpec);
    remember(home_directory, false);
  }
  if (is_known(path)) return true;
  if (path[0] != L'\0' && path[1] == L':' && path[2] == L'\0') return true;
  bool made = CreateDirectoryW(path, private_directory_security());
  if (!made) {
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    check_found_directory(path);
  }
  remember(path, made);
  return true;
}

bool parent_made_by_this_run(const wchar_t* file_path) {
  size_t length = last_separator(file_path, wcslen(file_path));
  if (length == 0) return false;
  for (size_t i = known_directory_count; i > 0; --i) {
    const wchar_t* known = known_directories[i - 1];
    if (wcsncmp(known, file_path, length) == 0 && known[length] == L'\0') return made_by_this_run[i - 1];
  }
  return false;
}

// Walks with one buffer and a list of cut positions instead of one path buffer per
// level on the stack: two thousand missing levels would not fit a thread's stack.
// The directories are tried in the same order as a recursive walk would.
bool create_parent_directories(const wchar_t* file_path) {
  bounded_copy(ancestor_path, kPathBufferUnits, file_path);
  size_t length = wcslen(ancestor_path);
  size_t levels = 0;
  for (;;) {
    size_t cut = last_separator(ancestor_path, length);
    if (cut == 0) break;
    ancestor_path[cut] = L'\0';
    length = cut;
    if (create_directory(ancestor_path)) {
      if (levels == 0) return true;
      ancestor_path[cut] = L'\\';
      break;
    }
    cut_positions[levels++] = cut;
  }
  if (levels == 0) return true;
  // Every level that failed on the way up is tried once more, from the top down; the
  // result is that of the file's own directory, tried last.
  bool created = false;
  for (size_t level = levels; level > 0; --level) {
    if (level < levels) ancestor_path[cut_positions[level]] = L'\\';
    created = create_directory(ancestor_path);
  }
  return created;
}

}  // namespace onefile
