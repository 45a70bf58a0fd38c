#include "payload/unpack.h"

#include <libdeflate.h>
#include <windows.h>

#include <cwchar>

#include "format/byte_order.h"
#include "format/entry_name.h"
#include "launcher/bounded_copy.h"
#include "launcher/brief_holds.h"
#include "launcher/messages.h"
#include "launcher/process_state.h"
#include "launcher/report.h"
#include "payload/directories.h"
#include "payload/payload_reader.h"
#include "payload/warm_check.h"

namespace onefile {
namespace {

unsigned char write_chunk[kWriteChunkBytes];

// Reads the name one unit at a time into the name buffer; false at the end marker.
bool read_entry_name() {
  WideBuffer name = empty_buffer(name_buffer, kNameBufferUnits);
  for (;;) {
    unsigned char bytes[2];
    read_payload(bytes, sizeof bytes);
    wchar_t unit = read_le16(bytes);
    if (unit == L'\0') return name.length != 0;
    bounded_append(name, unit);
  }
}

void build_full_path() {
  WideBuffer path = empty_buffer(full_path, kPathBufferUnits);
  bounded_append(path, target_directory);
  bounded_append(path, L'\\');
  bounded_append(path, name_buffer);
}

// WriteFile may report success after writing only part of a block when the disk fills
// up; the rest is written by further calls, and a call that writes nothing is a failure.
// The error code is cleared before each call, so such a failure reports what the write
// itself set (or 112, disk full) and not what an earlier call left, such as the 183 of
// CREATE_ALWAYS over an existing file.
void write_block(HANDLE file, const unsigned char* block, DWORD bytes) {
  while (bytes > 0) {
    DWORD written = 0;
    SetLastError(ERROR_SUCCESS);
    if (!WriteFile(file, block, bytes, &written, nullptr)) report_system_error(kUnpackError, GetLastError());
    if (written == 0) {
      DWORD code = GetLastError();
      report_system_error(kUnpackError, code != 0 ? code : ERROR_DISK_FULL);
    }
    block += written;
    bytes -= written;
  }
}

}  // namespace

void unpack_payload() {
  while (read_entry_name()) {
    build_full_path();
    if (!is_safe_entry_name(name_buffer, wcslen(name_buffer))) report_open_error();
    if (child_executable[0] == L'\0') bounded_copy(child_executable, kPathBufferUnits, full_path);

    unsigned char fields[kEntrySizeBytes + kEntryChecksumBytes];
    read_payload(fields, sizeof fields);
    uint64_t size = read_le64(fields);
    uint32_t checksum = read_le32(fields + kEntrySizeBytes);

    // The warm check has already looked at the files its index pairs with these entries.
    IndexedVerdict verdict = next_entry_verdict(name_buffer, size, checksum);
    // A directory this run created held nothing, so a file in it cannot match yet, and
    // asking the file system would cost a failed open per file (in Wine, a scan of the
    // directory). A stored 0 still goes to file_checksum, whose 0 it would match.
    bool fresh = checksum != 0 && parent_made_by_this_run(full_path);
    HANDLE output = INVALID_HANDLE_VALUE;
    if (verdict == IndexedVerdict::kToWrite ||
        (verdict == IndexedVerdict::kUnchecked && (fresh || file_checksum(full_path) != checksum))) {
      create_parent_directories(full_path);
      output = open_for_writing(full_path);
      if (output == INVALID_HANDLE_VALUE) report_open_error();
    }
    // Content of a file left in place is still read, so the stream stands at the next entry.
    // What is written is checksummed on its way out: the frame carries no checksum of its
    // own, so damage that still decodes shows only as content that misses the entry's.
    uint32_t written_crc = 0;
    for (uint64_t remaining = size; remaining > 0;) {
      DWORD block = remaining < kWriteChunkBytes ? static_cast<DWORD>(remaining) : kWriteChunkBytes;
      read_payload(write_chunk, block);
      if (output != INVALID_HANDLE_VALUE) {
        written_crc = libdeflate_crc32(written_crc, write_chunk, block);
        write_block(output, write_chunk, block);
      }
      remaining -= block;
    }
    if (output != INVALID_HANDLE_VALUE) {
      CloseHandle(output);
      // The damaged file stays; its checksum misses too, so the next run writes it again.
      if (stored_checksum(written_crc) != checksum) report_error(kDecodeError);
    }
  }
}

uint32_t file_checksum(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) {
    CloseHandle(file);
    return 0;
  }
  // An empty file cannot be mapped; its CRC-32 is that of no bytes, so it matches an
  // empty entry instead of being written again on every start.
  if (size.QuadPart == 0) {
    CloseHandle(file);
    return stored_checksum(0);
  }
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    CloseHandle(file);
    return 0;
  }
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) {
    CloseHandle(mapping);
    CloseHandle(file);
    return 0;
  }
  uint32_t crc = libdeflate_crc32(0, view, static_cast<size_t>(size.QuadPart));
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(file);
  return stored_checksum(crc);
}

}  // namespace onefile
