// The payload format, shared by the launcher that reads it and the packer that writes it.
//
// A payload is resource RT_RCDATA 27 of the launcher: the magic "QFZ", one zstd frame
// holding the entry list, and trailing bytes the launcher never reads. The entry list is
// a run of entries (name in UTF-16LE with its 0 unit, 64-bit size, CRC-32, content),
// ended by an empty name: the two bytes 00 00. The first entry is the program to start.
#pragma once

#include <cstddef>
#include <cstdint>

namespace onefile {

constexpr char kPayloadMagic[3] = {'Q', 'F', 'Z'};
constexpr size_t kPayloadMagicBytes = 3;
constexpr int kPayloadResourceId = 27;
constexpr int kPayloadResourceType = 10;  // RT_RCDATA

/// Largest window the launcher's decoder accepts with the library's default limits.
constexpr int kMaxWindowLog = 27;

/// Bytes after the frame in the payloads this build writes: seven zeros, then the length
/// field, the payload's length without that field, as unsigned 64-bit little-endian.
constexpr size_t kTrailerZeroBytes = 7;
constexpr size_t kTrailerLengthBytes = 8;
constexpr size_t kTrailerBytes = kTrailerZeroBytes + kTrailerLengthBytes;

constexpr size_t kEntrySizeBytes = 8;
constexpr size_t kEntryChecksumBytes = 4;
constexpr size_t kEndMarkerBytes = 2;

/// The bytes in front of an entry's content when its name has `name_units` UTF-16 units:
/// the name, its 0 unit, the size and the checksum.
constexpr size_t entry_header_bytes(size_t name_units) {
  return 2 * (name_units + 1) + kEntrySizeBytes + kEntryChecksumBytes;
}

/// A name holds at most kNameBufferUnits - 1 UTF-16 units.
constexpr size_t kNameBufferUnits = 1024;

/// The checksum field never holds 0: 0 means "no usable file" to the reuse check, so a
/// CRC-32 of 0 (the empty content among others) is stored as 1.
constexpr uint32_t stored_checksum(uint32_t crc32) { return crc32 == 0 ? 1 : crc32; }

}  // namespace onefile
