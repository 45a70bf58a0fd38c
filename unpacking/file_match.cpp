#include "unpacking/file_match.h"

#include <libdeflate.h>
#include <windows.h>

#include "format/payload_format.h"

namespace onefile {
namespace {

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
  HANDLE file;
  FileFinding finding = open_file_of_size(path, size, file);
  if (finding != FileFinding::kMatches) return finding;
  uint32_t crc;
  bool matches = range_crc(file, 0, size, block, crc) && stored_checksum(crc) == checksum;
  CloseHandle(file);
  return matches ? FileFinding::kMatches : FileFinding::kDiffers;
}

FileFinding open_file_of_size(const wchar_t* path, uint64_t size, HANDLE& file) {
  file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return finding_of_failed_call();
  LARGE_INTEGER found;
  if (GetFileSizeEx(file, &found) && static_cast<uint64_t>(found.QuadPart) == size) return FileFinding::kMatches;
  CloseHandle(file);
  file = INVALID_HANDLE_VALUE;
  return FileFinding::kDiffers;
}

// A read that fails or finds the file ended early is no match. One seek, then reads from
// the handle's own position: under Wine a read at an offset given in an OVERLAPPED asks
// the server to post its completion, a call per read that made a file of 62 MB take 75 %
// longer (medians of 31 in alternation), while a seek makes none.
bool range_crc(HANDLE file, uint64_t offset, uint64_t bytes, unsigned char* block, uint32_t& crc) {
  crc = 0;
  LARGE_INTEGER start;
  start.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
  for (uint64_t remaining = bytes; remaining > 0;) {
    DWORD wanted = remaining < kFileReadBlockBytes ? static_cast<DWORD>(remaining) : kFileReadBlockBytes;
    DWORD got = 0;
    if (!ReadFile(file, block, wanted, &got, nullptr) || got == 0) return false;
    crc = libdeflate_crc32(crc, block, got);
    remaining -= got;
  }
  return true;
}

}  // namespace onefile
