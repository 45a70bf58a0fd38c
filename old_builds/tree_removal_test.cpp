// Deleting a tombstone never follows a link inside it. Wine 8 makes no junctions or
// symbolic links (mklink fails) and shows a Unix symbolic link as the folder it leads to,
// so this test program answers the system itself: an entry "link" is shown as a junction,
// and a path through it, listed or deleted, reaches the folder outside the tombstone that
// a followed link would reach.
#include "old_builds/tree_removal.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/import_replacement.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

std::wstring link_path, outside_path;
decltype(&FindFirstFileExW) system_find_first;
decltype(&FindNextFileW) system_find_next;
decltype(&DeleteFileW) system_delete_file;

// Where a path through the link leads when the link is followed.
std::wstring followed(const std::wstring& path) {
  std::wstring through = link_path + L"\\";
  return path.rfind(through, 0) == 0 ? join(outside_path, path.substr(through.size())) : path;
}

void show_links(WIN32_FIND_DATAW* found) {
  if (std::wstring(found->cFileName) == L"link") found->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
}

HANDLE WINAPI listing_with_link(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS search,
                                LPVOID filter, DWORD flags) {
  HANDLE handle = system_find_first(followed(pattern).c_str(), level, data, search, filter, flags);
  if (handle != INVALID_HANDLE_VALUE) show_links(static_cast<WIN32_FIND_DATAW*>(data));
  return handle;
}

BOOL WINAPI next_with_link(HANDLE handle, LPWIN32_FIND_DATAW data) {
  BOOL more = system_find_next(handle, data);
  if (more) show_links(data);
  return more;
}

BOOL WINAPI delete_through_link(LPCWSTR path) { return system_delete_file(followed(path).c_str()); }

TEST(TreeRemoval, ALinkInsideIsDeletedItselfAndWhatItLeadsToSurvives) {
  std::wstring scratch = scratch_directory();
  std::wstring tombstone = join(scratch, L"app-0123456789abcdef.removing");
  outside_path = join(scratch, L"outside");
  link_path = join(tombstone, L"sub\\link");
  for (const std::wstring& folder : {tombstone, join(tombstone, L"sub"), link_path, outside_path}) {
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << narrow(folder);
  }
  write_file(join(tombstone, L"a.txt"), "a");
  write_file(join(tombstone, L"sub\\b.txt"), "b");
  write_file(join(tombstone, L"read-only.txt"), "r");
  SetFileAttributesW(join(tombstone, L"read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  write_file(join(outside_path, L"precious.txt"), "precious");

  ScopedImportReplacement first("KERNEL32.dll", "FindFirstFileExW", reinterpret_cast<void*>(&listing_with_link));
  ScopedImportReplacement next("KERNEL32.dll", "FindNextFileW", reinterpret_cast<void*>(&next_with_link));
  ScopedImportReplacement deletion("KERNEL32.dll", "DeleteFileW", reinterpret_cast<void*>(&delete_through_link));
  system_find_first = first.original<decltype(system_find_first)>();
  system_find_next = next.original<decltype(system_find_next)>();
  system_delete_file = deletion.original<decltype(system_delete_file)>();
  EXPECT_TRUE(remove_folder_tree(tombstone.c_str()));
  EXPECT_FALSE(file_exists(tombstone));
  EXPECT_EQ(read_file(join(outside_path, L"precious.txt")), "precious");
}

TEST(TreeRemoval, AFileThatCannotBeDeletedLeavesTheTombstoneForALaterTry) {
  std::wstring scratch = scratch_directory();
  std::wstring tombstone = join(scratch, L"app-0123456789abcdef.removing");
  ASSERT_TRUE(CreateDirectoryW(tombstone.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(join(tombstone, L"sub").c_str(), nullptr));
  write_file(join(tombstone, L"sub\\held.txt"), "held");
  HANDLE held = CreateFileW(join(tombstone, L"sub\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(remove_folder_tree(tombstone.c_str()));
  EXPECT_TRUE(file_exists(join(tombstone, L"sub\\held.txt")));
  CloseHandle(held);
  EXPECT_TRUE(remove_folder_tree(tombstone.c_str()));
  EXPECT_FALSE(file_exists(tombstone));
}

}  // namespace
}  // namespace onefile::test
