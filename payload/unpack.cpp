#include "payload/unpack.h"

#include <windows.h>
#include <zlib.h>

#include <cwchar>

#include "launcher/bounded_copy.h"
#include "launcher/brief_holds.h"
#include "launcher/messages.h"
#include "launcher/process_state.h"
#include "launcher/report.h"
#include "payload/directories.h"
#include "payload/entry_name.h"
#include "payload/payload_reader.h"

namespace onefile {
namespace {

// Reads the name one unit at a time into the name buffer; false at the end marker.
bool read_entry_name() {
  WideBuffer name = empty_buffer(name_buffer, kNameBufferUnits);
  for (;;) {
    wchar_t unit;
    read_payload(&unit, sizeof unit);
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

    uint64_t size;
    uint32_t checksum;
    read_payload(&size, sizeof size);
    read_payload(&checksum, sizeof checksum);

    // A directory this run created held nothing, so a file in it cannot match yet, and
    // asking the file system would cost a failed open per file (in Wine, a scan of the
    // directory). A stored 0 still goes to file_checksum, whose 0 it would match.
    bool fresh = checksum != 0 && parent_made_by_this_run(full_path);
    HANDLE output = INVALID_HANDLE_VALUE;
    if (fresh || file_checksum(full_path) != checksum) {
      create_parent_directories(full_path);
      output = open_for_writing(full_path);
      if (output == INVALID_HANDLE_VALUE) report_open_error();
    }
    // Content of a file left in place is still read, so the stream stands at the next entry.
    // What is written is checksummed on its way out: the frame carries no checksum of its
    // own, so damage that still decodes shows only as content that misses the entry's.
    uLong written_crc = 0;
    for (uint64_t remaining = size; remaining > 0;) {
      DWORD block = remaining < kWriteChunkBytes ? static_cast<DWORD>(remaining) : kWriteChunkBytes;
      read_payload(write_chunk, block);
      if (output != INVALID_HANDLE_VALUE) {
        written_crc = crc32_z(written_crc, write_chunk, block);
        write_block(output, write_chunk, block);
      }
      remaining -= block;
    }
    if (output != INVALID_HANDLE_VALUE) {
      CloseHandle(output);
      // The damaged file stays; its checksum misses too, so the next run writes it again.
      if (stored_checksum(static_cast<uint32_t>(written_crc)) != checksum) report_error(kDecodeError);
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
  // An empty file cannot be mapped, so it counts as no usable file.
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
  uLong crc = crc32_z(0, static_cast<const Bytef*>(view), static_cast<z_size_t>(size.QuadPart));
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(file);
  return stored_checksum(static_cast<uint32_t>(crc));
}

}  // namespace onefile
