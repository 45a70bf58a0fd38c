// The file record of the metadata reuse check: what each entry's file looked like (its
// file ID, size and last-write time, as a listing of its folder gives them) right after a
// launcher wrote the file or checked its content. A launcher packed with the metadata
// reuse check keeps it in the build's folder and, on a later start, reuses a file whose
// listing still shows the recorded three, without reading it. Written and read by the
// launcher alone; the packer only keeps entries off its names. Plain C++ without
// allocation.
//
// Layout, little-endian:
//   magic            8 bytes  "QFZFREC1"
//   payload hash     u64      the payload hash that the entry index holds
//   entry count      u32      the index's
//   checked from     u64      the system time (FILETIME) at which the writing start began
//                             its checks
//   entries          per index entry, in its order: file ID u64, size u64, last-write u64
//   record hash      u64      XXH3 64-bit (seed 0) of every byte before it, as the index's
#pragma once

#include <cstddef>
#include <cstdint>

namespace onefile {

/// The record's name in the build's folder, and the name it is written under before it
/// is renamed into place.
constexpr wchar_t kFileRecordName[] = L".onefile.record";
constexpr wchar_t kFileRecordWritingName[] = L".onefile.record.new";

constexpr char kFileRecordMagic[8] = {'Q', 'F', 'Z', 'F', 'R', 'E', 'C', '1'};
constexpr size_t kFileRecordHeaderBytes = sizeof kFileRecordMagic + 8 + 4 + 8;
constexpr size_t kRecordedFileBytes = 3 * 8;
constexpr size_t kFileRecordHashBytes = 8;

/// A last-write time no listing gives: the entry's file was not found when the record was
/// written, and no listing can match it.
constexpr uint64_t kUnknownWriteTime = UINT64_MAX;

/// One entry's file as a listing of its folder showed it.
struct RecordedFile {
  uint64_t id;
  uint64_t size;
  uint64_t last_write;
};

constexpr size_t file_record_bytes(uint32_t count) {
  return kFileRecordHeaderBytes + size_t{count} * kRecordedFileBytes + kFileRecordHashBytes;
}

/// True when `record` is whole (its hash matches) and describes the `count` entries of the
/// index that holds `payload_hash`. Anything else is a record to ignore.
bool file_record_valid(const unsigned char* record, size_t record_bytes, uint64_t payload_hash, uint32_t count);

/// For a record that passed file_record_valid: when its writer began its checks, and the
/// file of entry `number`.
uint64_t file_record_checked_from(const unsigned char* record);
RecordedFile recorded_file(const unsigned char* record, uint32_t number);

/// Lays out a record of `count` entries in `record` (file_record_bytes(count) bytes): the
/// header, `files` in index order, and the hash.
void write_file_record(unsigned char* record, uint64_t payload_hash, uint32_t count, uint64_t checked_from,
                       const RecordedFile* files);

}  // namespace onefile
