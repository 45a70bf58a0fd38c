#include "unpacking/file_match.h"

#include <libdeflate.h>
#include <windows.h>

#include "format/payload_format.h"

namespace onefile {
namespace {

// Reads exactly `size` bytes; a file that ends early, or a read that fails, is no match.
bool content_matches(HANDLE file, uint64_t size, uint32_t checksum, unsigned char* block) {
  uint32_t crc = 0;
  for (uint64_t remaining = size; remaining > 0;) {
    DWORD wanted = remaining < kFileReadBlockBytes ? static_cast<DWORD>(remaining) : kFileReadBlockBytes;
    DWORD got = 0;
    if (!ReadFile(file, block, wanted, &got, nullptr) || got == 0) return false;
    crc = libdeflate_crc32(crc, block, got);
    remaining -= got;
  }
  return stored_checksum(crc) == checksum;
}

FileFinding finding_of_failed_call() {
  return GetLastError() == ERROR_PATH_NOT_FOUND ? FileFinding::kFolderMissing : FileFinding::kDiffers;
}

// A link's own size says nothing of what it leads to, so only a plain file counts.
FileFinding find_empty_file(const wchar_t* path) {
  WIN32_FILE_ATTRIBUTE_DATA found;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &found)) return finding_of_failed_call();
  bool empty = (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
               found.nFileSizeHigh == 0 && found.nFileSizeLow == 0;
  return empty ? FileFinding::kMatches : FileFinding::kDiffers;
}

}  // namespace

FileFinding find_file(const wchar_t* path, uint64_t size, uint32_t checksum, unsigned char* block) {
  if (size == 0) return checksum == stored_checksum(0) ? find_empty_file(path) : FileFinding::kDiffers;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return finding_of_failed_call();
  LARGE_INTEGER found;
  bool matches = GetFileSizeEx(file, &found) && static_cast<uint64_t>(found.QuadPart) == size &&
                 content_matches(file, size, checksum, block);
  CloseHandle(file);
  return matches ? FileFinding::kMatches : FileFinding::kDiffers;
}

}  // namespace onefile
