#include "old_builds/folder_entries.h"

#include <winternl.h>

#include <cstring>
#include <cwchar>

namespace onefile {
namespace {

// What a folder is opened for: listing it and reading its attributes and security. Never
// for deleting it as well: under Wine a folder held open to be deleted cannot be listed by
// anyone else (error 32), so it is opened once more for that at its end (as RemoveDirectoryW
// does). Anything else is opened to be deleted, a read-only attribute cleared first.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ACCESS_MASK kDeleteAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG kAnySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The disposition with flags, which the headers declare only for Windows 10 builds.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct DispositionWithFlags {
  DWORD flags;
};
constexpr DWORD kDeleteFlag = 0x1;
constexpr DWORD kPosixSemanticsFlag = 0x2;
constexpr DWORD kIgnoreReadOnlyFlag = 0x10;

// The opened entry's name, to compare with the folder's.
alignas(8) unsigned char item_name[sizeof(FILE_NAME_INFO) + kEntryPathUnits * sizeof(wchar_t)];
// A rename's request: the new name is a file name.
alignas(8) unsigned char rename_request[sizeof(FILE_RENAME_INFORMATION) + kEntryNameUnits * sizeof(wchar_t)];

ULONGLONG ticks_of(const LARGE_INTEGER& time) { return static_cast<ULONGLONG>(time.QuadPart); }

// Windows compares names without regard to case.
bool same_text(const wchar_t* a, const wchar_t* b, size_t units) {
  return CompareStringOrdinal(a, static_cast<int>(units), b, static_cast<int>(units), TRUE) == CSTR_EQUAL;
}

// True when the item `item` is open on has the listed folder's name, a separator and `name`.
bool is_named(HANDLE item, const FolderListing& listing, const wchar_t* name, size_t name_units) {
  if (!GetFileInformationByHandleEx(item, FileNameInfo, item_name, sizeof item_name)) return false;
  auto* folder = reinterpret_cast<const FILE_NAME_INFO*>(listing.folder_name);
  auto* opened = reinterpret_cast<const FILE_NAME_INFO*>(item_name);
  size_t folder_units = folder->FileNameLength / sizeof(wchar_t);
  size_t opened_units = opened->FileNameLength / sizeof(wchar_t);
  // The folder's name ends with a separator only when it is a volume's root.
  size_t separator_units = folder_units > 0 && folder->FileName[folder_units - 1] == L'\\' ? 0 : 1;
  size_t prefix_units = folder_units + separator_units;
  return opened_units == prefix_units + name_units &&
         same_text(opened->FileName, folder->FileName, folder_units) &&
         (separator_units == 0 || opened->FileName[folder_units] == L'\\') &&
         same_text(opened->FileName + prefix_units, name, name_units);
}

// Opens `name` (a file name; empty for the item `folder` is open on itself) relative to
// `folder`, never following a link.
HANDLE open_relative(HANDLE folder, const wchar_t* name, size_t name_units, ACCESS_MASK access) {
  UNICODE_STRING relative_name;
  relative_name.Buffer = const_cast<wchar_t*>(name);
  relative_name.Length = relative_name.MaximumLength = static_cast<USHORT>(name_units * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &relative_name, 0, folder, nullptr);
  IO_STATUS_BLOCK status;
  HANDLE item = nullptr;
  NTSTATUS opened = NtOpenFile(&item, access, &attributes, &status, kAnySharing,
                               FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT);
  return opened >= 0 ? item : nullptr;
}

}  // namespace

HANDLE open_folder(const wchar_t* path) {
  HANDLE folder = CreateFileW(path, kFolderAccess, kAnySharing, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return folder == INVALID_HANDLE_VALUE ? nullptr : folder;
}

bool start_listing(FolderListing& listing, HANDLE folder) {
  listing.folder = folder;
  listing.next_offset = 0;
  listing.started = false;
  listing.failed = false;
  return GetFileInformationByHandleEx(folder, FileNameInfo, listing.folder_name, sizeof listing.folder_name);
}

bool next_entry(FolderListing& listing) {
  for (;;) {
    if (listing.next_offset == 0) {
      // FileIdBothDirectoryInfo: Wine 8 lists through it, and not through the extended form.
      FILE_INFO_BY_HANDLE_CLASS batch_class = listing.started ? FileIdBothDirectoryInfo : FileIdBothDirectoryRestartInfo;
      if (!GetFileInformationByHandleEx(listing.folder, batch_class, listing.batch, sizeof listing.batch)) {
        listing.failed = GetLastError() != ERROR_NO_MORE_FILES;
        return false;
      }
      listing.started = true;
    }
    auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(listing.batch + listing.next_offset);
    listing.next_offset = entry->NextEntryOffset == 0 ? 0 : listing.next_offset + entry->NextEntryOffset;
    size_t units = entry->FileNameLength / sizeof(wchar_t);
    if (units >= kEntryNameUnits) {
      listing.failed = true;
      return false;
    }
    if ((units == 1 && entry->FileName[0] == L'.') ||
        (units == 2 && entry->FileName[0] == L'.' && entry->FileName[1] == L'.')) {
      continue;
    }
    wmemcpy(listing.name, entry->FileName, units);
    listing.name[units] = L'\0';
    listing.name_units = units;
    listing.attributes = entry->FileAttributes;
    listing.last_write_ticks = ticks_of(entry->LastWriteTime);
    return true;
  }
}

HANDLE open_entry(const FolderListing& listing, const wchar_t* name, size_t name_units, bool as_folder) {
  HANDLE item = open_relative(listing.folder, name, name_units, as_folder ? kFolderAccess : kDeleteAccess);
  if (item != nullptr && !is_named(item, listing, name, name_units)) {
    CloseHandle(item);
    return nullptr;
  }
  return item;
}

HANDLE open_listed_entry(const FolderListing& listing) {
  bool listed_folder = (listing.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                       (listing.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  return open_entry(listing, listing.name, listing.name_units, listed_folder);
}

bool read_item_basics(HANDLE item, DWORD& attributes, ULONGLONG& last_write_ticks) {
  FILE_BASIC_INFO basics;
  if (!GetFileInformationByHandleEx(item, FileBasicInfo, &basics, sizeof basics)) return false;
  attributes = basics.FileAttributes;
  last_write_ticks = ticks_of(basics.LastWriteTime);
  return true;
}

// As DeleteFileW itself deletes on current Windows 10 and 11: the name goes at once, even
// while another program holds the item open with delete sharing, so its folder can go too.
// Where that is not known (older Windows, Wine 8, volumes without it) the item goes when
// its last handle is closed, once a read-only attribute is cleared.
bool delete_item(HANDLE item) {
  DispositionWithFlags at_once{kDeleteFlag | kPosixSemanticsFlag | kIgnoreReadOnlyFlag};
  if (SetFileInformationByHandle(item, kDispositionInfoEx, &at_once, sizeof at_once)) return true;
  FILE_BASIC_INFO basics;
  if (!GetFileInformationByHandleEx(item, FileBasicInfo, &basics, sizeof basics)) return false;
  if ((basics.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    // Zero times are left as they are; zero attributes too, so an item with no other
    // attribute is given the normal one.
    DWORD rest = basics.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
    FILE_BASIC_INFO writable{};
    writable.FileAttributes = rest != 0 ? rest : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(item, FileBasicInfo, &writable, sizeof writable)) return false;
  }
  FILE_DISPOSITION_INFO on_close{TRUE};
  return SetFileInformationByHandle(item, FileDispositionInfo, &on_close, sizeof on_close);
}

bool delete_folder(HANDLE folder) {
  HANDLE deletable = open_relative(folder, L"", 0, kDeleteAccess);
  if (deletable == nullptr) return false;
  bool deleted = delete_item(deletable);
  CloseHandle(deletable);
  return deleted;
}

// SetFileInformationByHandle refuses a rename relative to a folder under Wine 8 (error 87).
bool rename_folder(HANDLE folder, HANDLE parent, const wchar_t* name) {
  size_t units = wcslen(name);
  if (units >= kEntryNameUnits) return false;
  HANDLE movable = open_relative(folder, L"", 0, kDeleteAccess);
  if (movable == nullptr) return false;
  auto* request = reinterpret_cast<FILE_RENAME_INFORMATION*>(rename_request);
  request->ReplaceIfExists = FALSE;
  request->RootDirectory = parent;
  request->FileNameLength = static_cast<ULONG>(units * sizeof(wchar_t));
  wmemcpy(request->FileName, name, units);
  IO_STATUS_BLOCK status;
  ULONG request_bytes = static_cast<ULONG>(sizeof(FILE_RENAME_INFORMATION) + units * sizeof(wchar_t));
  bool renamed = NtSetInformationFile(movable, &status, request, request_bytes, FileRenameInformation) >= 0;
  CloseHandle(movable);
  return renamed;
}

}  // namespace onefile
