#include "unpacking/unpack.h"

#include <libdeflate.h>
#include <windows.h>

#include <cwchar>

#include "format/byte_order.h"
#include "format/entry_name.h"
#include "format/payload_format.h"
#include "base/bounded_copy.h"
#include "base/brief_holds.h"
#include "base/messages.h"
#include "base/process_state.h"
#include "base/report.h"
#include "base/worker_pool.h"
#include "unpacking/directories.h"
#include "unpacking/file_match.h"
#include "unpacking/payload_reader.h"
#include "unpacking/unpack_pipeline.h"
#include "unpacking/warm_check.h"

namespace onefile {
namespace {

// The content of an entry left in place is read into this and dropped.
unsigned char skipped_block[kWriteChunkBytes];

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

// The entry the decoding thread stands at: its name, full path and fields read, its
// content next in the stream.
uint64_t entry_size;
uint32_t entry_checksum;

// The warm check's finding where it has one, the reuse check otherwise. A directory this
// run created held nothing, so a file in it cannot match yet, and asking the file system
// would cost a failed open per file (in Wine, a scan of the directory). A stored 0 still
// goes to file_checksum, whose 0 it would match. An empty entry with the checksum of no
// bytes goes by the file's attributes alone (file_match.h), so that an empty file held
// open without sharing stays in place.
bool must_write(IndexedVerdict verdict) {
  if (verdict != IndexedVerdict::kUnchecked) return verdict == IndexedVerdict::kToWrite;
  if (entry_checksum != 0 && parent_made_by_this_run(full_path)) return true;
  if (entry_size == 0 && entry_checksum == stored_checksum(0)) {
    return find_file(full_path, 0, entry_checksum, nullptr) != FileFinding::kMatches;
  }
  return file_checksum(full_path) != entry_checksum;
}

// Reads entries up to the next one to write, in payload order (the name checks, the child
// executable, the warm check's finding or the reuse check), and drops the content of each
// left in place, so the stream stands at the next entry; false at the end marker.
bool read_to_entry_to_write() {
  while (read_entry_name()) {
    build_full_path();
    if (!is_safe_entry_name(name_buffer, wcslen(name_buffer))) report_open_error();
    if (child_executable[0] == L'\0') bounded_copy(child_executable, kPathBufferUnits, full_path);

    unsigned char fields[kEntrySizeBytes + kEntryChecksumBytes];
    read_payload(fields, sizeof fields);
    entry_size = read_le64(fields);
    entry_checksum = read_le32(fields + kEntrySizeBytes);

    // The warm check has already looked at the files its index pairs with these entries.
    IndexedVerdict verdict = next_entry_verdict(name_buffer, entry_size, entry_checksum);
    // An earlier entry of the same name is written whole before this one is checked or written.
    if (verdict != IndexedVerdict::kInPlace) await_path_written(full_path);
    if (must_write(verdict)) return true;
    for (uint64_t remaining = entry_size; remaining > 0;) {
      size_t block = remaining < kWriteChunkBytes ? static_cast<size_t>(remaining) : kWriteChunkBytes;
      read_payload(skipped_block, block);
      remaining -= block;
    }
  }
  return false;
}

// Hands the entry the decoding thread stands at to the writers: its directories, its
// write job, then its content block by block.
void hand_over_entry() {
  create_parent_directories(full_path);
  WriteJob& job = next_job();
  bounded_copy(job.path, kPathBufferUnits, full_path);
  job.size = entry_size;
  job.checksum = entry_checksum;
  publish_job();
  for (uint64_t remaining = entry_size; remaining > 0;) {
    size_t block = remaining < kWriteChunkBytes ? static_cast<size_t>(remaining) : kWriteChunkBytes;
    read_payload(next_block(), block);
    publish_block();
    remaining -= block;
  }
}

// The decoding thread, from the first entry to write on: it and each later one to write
// handed to the writers, the others read past.
void decode_entries() {
  // The one case where the writer threads are not there to wait for (worker_pool.h).
  if (running_workers() < 2) report_error(kAllocationError);
  do {
    hand_over_entry();
  } while (read_to_entry_to_write());
  end_pipeline_input();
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

// One writer's job: the file created, its blocks written and checksummed on their way
// out. The frame carries no checksum of its own, so damage that still decodes shows only
// as content that misses the entry's.
void write_job(const WriteJob& job) {
  HANDLE output = open_for_writing(job.path);
  if (output == INVALID_HANDLE_VALUE) report_open_error(job.path);
  uint32_t written_crc = 0;
  uint64_t number = job.first_block;
  for (uint64_t remaining = job.size; remaining > 0; ++number) {
    DWORD bytes = remaining < kWriteChunkBytes ? static_cast<DWORD>(remaining) : kWriteChunkBytes;
    const unsigned char* block = wait_for_block(number);
    if (block == nullptr) {
      // A failure before this block ends the run: the file stays as far as it got.
      CloseHandle(output);
      return;
    }
    written_crc = libdeflate_crc32(written_crc, block, bytes);
    write_block(output, block, bytes);
    release_block(number);
    remaining -= bytes;
  }
  CloseHandle(output);
  // The damaged file stays; its checksum misses too, so the next run writes it again.
  if (stored_checksum(written_crc) != job.checksum) report_error(kDecodeError);
}

void unpack_worker(size_t worker, void*) {
  if (worker == 0) {
    decode_entries();
    return;
  }
  uint64_t number;
  const WriteJob* job;
  while (take_job(number, job)) {
    write_job(*job);
    finish_job(number);
  }
}

}  // namespace

// The entries before the first to write are read on the calling thread alone, so a run
// that writes nothing starts no thread: under Wine one costs 3 to 5 ms, a warm start
// without an index included.
void unpack_payload(size_t writers) {
  start_pipeline();
  if (read_to_entry_to_write()) {
    run_workers(unpack_worker, nullptr, 1 + writers);
  } else {
    end_pipeline_input();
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
