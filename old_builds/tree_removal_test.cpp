// Deleting a tombstone reaches nothing but the tombstone. Wine 8 makes no junctions or
// symbolic links of its own, so the removal is watched through this test program's
// imports instead: they point at recording wrappers, an empty folder "link" is shown as a
// junction, and every call that could name a path is counted. A Unix symbolic link made
// from the Linux side (a CTest fixture, tests/support/linked_tombstones.sh) shows what
// Wine itself does with a real link.
#include "old_builds/tree_removal.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "old_builds/folder_entries.h"
#include "tests/support/build_files.h"
#include "tests/support/import_replacement.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

HANDLE open_tombstone(const std::wstring& path) {
  HANDLE folder = open_folder(path.c_str());
  EXPECT_NE(folder, nullptr) << narrow(path);
  return folder;
}

// What each open handle stands for, by the name it was opened by; the tombstone is "top".
// A closed handle's value may come back for a later open, which then takes it over.
std::map<HANDLE, std::wstring> handle_names;
std::wstring name_of(HANDLE handle) { return handle_names.count(handle) != 0 ? handle_names[handle] : L"?"; }

// Every open the removal makes, as NtOpenFile was asked for it; an empty name opens the
// root itself once more.
struct Open {
  HANDLE root;
  std::wstring root_name;  // what the root handle stood for then
  std::wstring name;
  ULONG options;
};
std::vector<Open> opens;
std::vector<std::wstring> deleted;
bool link_listed;
int calls_by_path;

decltype(&NtOpenFile) system_nt_open_file;
decltype(&GetFileInformationByHandleEx) system_get_information;
decltype(&SetFileInformationByHandle) system_set_information;

NTSTATUS NTAPI recording_nt_open_file(HANDLE* item, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes,
                                      IO_STATUS_BLOCK* status, ULONG sharing, ULONG options) {
  NTSTATUS result = system_nt_open_file(item, access, attributes, status, sharing, options);
  const UNICODE_STRING* name = attributes->ObjectName;
  Open open{attributes->RootDirectory, name_of(attributes->RootDirectory),
            std::wstring(name->Buffer, name->Length / sizeof(wchar_t)), options};
  opens.push_back(open);
  if (result >= 0) handle_names[*item] = open.name.empty() ? open.root_name : open.name;
  return result;
}

void show_link_in_listing(void* batch) {
  auto* entry = static_cast<FILE_ID_BOTH_DIR_INFO*>(batch);
  for (;;) {
    if (std::wstring(entry->FileName, entry->FileNameLength / sizeof(wchar_t)) == L"link") {
      entry->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    if (entry->NextEntryOffset == 0) return;
    entry = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<unsigned char*>(entry) + entry->NextEntryOffset);
  }
}

// "link" is shown as a junction would be, in its folder's listing and through its handle.
BOOL WINAPI information_with_link(HANDLE item, FILE_INFO_BY_HANDLE_CLASS kind, void* buffer, DWORD bytes) {
  bool listing = kind == FileIdBothDirectoryInfo || kind == FileIdBothDirectoryRestartInfo;
  if (listing && name_of(item) == L"link") link_listed = true;
  BOOL answered = system_get_information(item, kind, buffer, bytes);
  if (!answered) return answered;
  if (listing) show_link_in_listing(buffer);
  if (kind == FileBasicInfo && name_of(item) == L"link") {
    static_cast<FILE_BASIC_INFO*>(buffer)->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  }
  return answered;
}

constexpr int kDispositionInfoEx = 21;

BOOL WINAPI recording_set_information(HANDLE item, FILE_INFO_BY_HANDLE_CLASS kind, void* buffer, DWORD bytes) {
  BOOL done = system_set_information(item, kind, buffer, bytes);
  bool disposition = kind == FileDispositionInfo || kind == static_cast<FILE_INFO_BY_HANDLE_CLASS>(kDispositionInfoEx);
  if (done && disposition) deleted.push_back(name_of(item));
  return done;
}

BOOL WINAPI counted_delete_file(LPCWSTR) {
  ++calls_by_path;
  return FALSE;
}
BOOL WINAPI counted_remove_directory(LPCWSTR) {
  ++calls_by_path;
  return FALSE;
}
HANDLE WINAPI counted_find_first(LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID, DWORD) {
  ++calls_by_path;
  return INVALID_HANDLE_VALUE;
}
HANDLE WINAPI counted_create_file(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  ++calls_by_path;
  return INVALID_HANDLE_VALUE;
}

TEST(TreeRemoval, EveryEntryIsOpenedRelativeToItsFolderWithoutFollowingALinkAndDeletedThroughItsHandle) {
  std::wstring scratch = scratch_directory();
  std::wstring tombstone = join(scratch, L"app-0123456789abcdef.removing");
  for (const wchar_t* folder : {L"", L"\\sub", L"\\sub\\deeper", L"\\sub\\link"}) {
    ASSERT_TRUE(CreateDirectoryW((tombstone + folder).c_str(), nullptr)) << narrow(folder);
  }
  const std::vector<std::wstring> files = {L"a.txt", L"read-only.txt", L"sub\\b.txt", L"sub\\deeper\\c.txt"};
  for (const std::wstring& file : files) write_file(join(tombstone, file), "x");
  ASSERT_TRUE(SetFileAttributesW(join(tombstone, L"read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  HANDLE top = open_tombstone(tombstone);
  ASSERT_NE(top, nullptr);
  handle_names = {{top, L"top"}};

  bool removed;
  {
    ScopedImportReplacement open_file("ntdll.dll", "NtOpenFile", reinterpret_cast<void*>(&recording_nt_open_file));
    ScopedImportReplacement get("KERNEL32.dll", "GetFileInformationByHandleEx",
                                reinterpret_cast<void*>(&information_with_link));
    ScopedImportReplacement set("KERNEL32.dll", "SetFileInformationByHandle",
                                reinterpret_cast<void*>(&recording_set_information));
    ScopedImportReplacement delete_file("KERNEL32.dll", "DeleteFileW", reinterpret_cast<void*>(&counted_delete_file));
    ScopedImportReplacement remove_directory("KERNEL32.dll", "RemoveDirectoryW",
                                             reinterpret_cast<void*>(&counted_remove_directory));
    ScopedImportReplacement find_first("KERNEL32.dll", "FindFirstFileExW", reinterpret_cast<void*>(&counted_find_first));
    ScopedImportReplacement create_file("KERNEL32.dll", "CreateFileW", reinterpret_cast<void*>(&counted_create_file));
    system_nt_open_file = open_file.original<decltype(system_nt_open_file)>();
    system_get_information = get.original<decltype(system_get_information)>();
    system_set_information = set.original<decltype(system_set_information)>();
    removed = remove_folder_tree(top);
  }
  EXPECT_TRUE(removed);
  EXPECT_FALSE(file_exists(tombstone));
  EXPECT_EQ(calls_by_path, 0) << "a path was opened, listed or deleted";

  // Each entry once, in its own folder, the link among them, and each folder once more to
  // be deleted.
  std::vector<std::wstring> opened;
  for (const Open& open : opens) {
    SCOPED_TRACE(narrow(open.name));
    opened.push_back(open.root_name + L" / " + (open.name.empty() ? L"itself" : open.name));
    EXPECT_NE(open.root, nullptr) << "not opened relative to its folder";
    EXPECT_EQ(open.name.find_first_of(L"\\/"), std::wstring::npos) << "a path, not an entry's name";
    EXPECT_NE(open.options & FILE_OPEN_REPARSE_POINT, 0u) << "opened through a link";
  }
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::wstring>{L"deeper / c.txt", L"deeper / itself", L"sub / b.txt", L"sub / deeper",
                                               L"sub / itself", L"sub / link", L"top / a.txt", L"top / itself",
                                               L"top / read-only.txt", L"top / sub"}));
  EXPECT_FALSE(link_listed) << "the link was followed";
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::wstring>{L"a.txt", L"b.txt", L"c.txt", L"deeper", L"link", L"read-only.txt",
                                                L"sub", L"top"}))
      << "not every item was deleted through its own handle";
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
  EXPECT_FALSE(remove_folder_tree(open_tombstone(tombstone)));
  EXPECT_TRUE(file_exists(join(tombstone, L"sub\\held.txt")));
  CloseHandle(held);
  EXPECT_TRUE(remove_folder_tree(open_tombstone(tombstone)));
  EXPECT_FALSE(file_exists(tombstone));
}

// What a folder's listing says of an entry.
DWORD listed_attributes(const std::wstring& folder, const std::wstring& name) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(join(folder, L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  do {
    if (name == found.cFileName) attributes = found.dwFileAttributes;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return attributes;
}

// Made from the Linux side: a tombstone holding a Unix symbolic link to a folder outside
// it, and one holding a link to a file outside it. Wine 8 lists a link to a folder as a
// folder and a reparse point, and a link to a file as a plain file; it opens what either
// leads to even when asked not to, and deleting through such a handle deletes that. So a
// link cannot be deleted as itself there: the removal stops at it, and the tombstone stays.
TEST(TreeRemoval, AUnixSymbolicLinkInsideIsNeverFollowedAndWhatItLeadsToSurvives) {
  std::wstring fixture = built_file(kLinkedTombstones);
  std::wstring outside = join(fixture, L"outside");
  ASSERT_TRUE(file_exists(join(outside, L"precious.txt"))) << "the fixture did not run";
  const struct {
    const wchar_t* tombstone;
    const wchar_t* link;
    DWORD listed_as;
  } cases[] = {
      {L"folder-link-0123456789abcdef.removing", L"sub\\folder-link", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
      {L"file-link-0123456789abcdef.removing", L"sub\\file-link", FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.link));
    std::wstring tombstone = join(fixture, c.tombstone);
    std::wstring link = join(tombstone, c.link);
    std::wstring link_folder = link.substr(0, link.rfind(L'\\'));
    std::wstring link_name = link.substr(link.rfind(L'\\') + 1);
    ASSERT_EQ(listed_attributes(link_folder, link_name), c.listed_as) << "not the link the fixture made";
    EXPECT_FALSE(remove_folder_tree(open_tombstone(tombstone)));
    EXPECT_EQ(listed_attributes(link_folder, link_name), c.listed_as) << "the link is gone";
    EXPECT_EQ(read_file(join(outside, L"precious.txt")), "precious\n");
    EXPECT_EQ(read_file(join(outside, L"linked.txt")), "linked\n");
  }
}

}  // namespace
}  // namespace onefile::test
