/*
 * Lays a file record out in a caller's buffer and reads it back, field by field, at fixed
 * little-endian offsets. The validity check has to pass before the two readers are used, since
 * they test neither the buffer nor the entry number. Writer and check share entry_index_hash,
 * taken over all but the last 8 bytes.
 */
#include "format/file_record.h"

#include <cstring>

#include "format/byte_order.h"
#include "format/entry_index.h"

namespace onefile {
namespace {

constexpr size_t kPayloadHashOffset = sizeof kFileRecordMagic;
constexpr size_t kCountOffset = kPayloadHashOffset + 8;
constexpr size_t kCheckedFromOffset = kCountOffset + 4;

}  // namespace

bool file_record_valid(const unsigned char* record, size_t record_bytes, uint64_t payload_hash, uint32_t count) {
  // The exact size is settled first, so every read below stays inside the record: a count of 2
  // needs 28 + 2 * 24 + 8 = 84 bytes.
  if (record == nullptr || record_bytes != file_record_bytes(count)) return false;
  if (memcmp(record, kFileRecordMagic, sizeof kFileRecordMagic) != 0) return false;
  if (read_le64(record + kPayloadHashOffset) != payload_hash || read_le32(record + kCountOffset) != count) return false;
  size_t hashed = record_bytes - kFileRecordHashBytes;
  return entry_index_hash(record, hashed) == read_le64(record + hashed);
}

uint64_t file_record_checked_from(const unsigned char* record) { return read_le64(record + kCheckedFromOffset); }

RecordedFile recorded_file(const unsigned char* record, uint32_t number) {
  // `number` must be below the record's count; entry 1 starts at byte 28 + 24 = 52.
  const unsigned char* at = record + kFileRecordHeaderBytes + size_t{number} * kRecordedFileBytes;
  return RecordedFile{read_le64(at), read_le64(at + 8), read_le64(at + 16)};
}

void write_file_record(unsigned char* record, uint64_t payload_hash, uint32_t count, uint64_t checked_from,
                       const RecordedFile* files) {
  memcpy(record, kFileRecordMagic, sizeof kFileRecordMagic);
  write_le64(record + kPayloadHashOffset, payload_hash);
  write_le32(record + kCountOffset, count);
  write_le64(record + kCheckedFromOffset, checked_from);
  unsigned char* at = record + kFileRecordHeaderBytes;
  for (uint32_t number = 0; number < count; ++number, at += kRecordedFileBytes) {
    write_le64(at, files[number].id);
    write_le64(at + 8, files[number].size);
    write_le64(at + 16, files[number].last_write);
  }
  // `at` now stands just past the last entry, or at byte 28 when the count is 0.
  write_le64(at, entry_index_hash(record, static_cast<size_t>(at - record)));
}

}  // namespace onefile
