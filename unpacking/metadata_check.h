// The metadata reuse check, for a build packed with --reuse-check metadata. A later start
// lists each folder of the tree once and reuses every file whose listing still shows the
// file ID, size and last-write time of the file record (format/file_record.h) in the
// build's folder; the warm check reads the others by content as for any build. The
// record is bound to the entry index by the payload hash that the index holds, and is
// written only by a start that found the index bound to its payload, after every file is
// in place. What it cannot see is a change that keeps all three: a tool that restores
// times, or a disk that rots.
#pragma once

#include <cstdint>

namespace onefile {

/// A file written within this long before the record's writer began its checks, or
/// before the record itself was written, is checked by content: a write in the same tick
/// as a check cannot hide behind an unchanged time, and FAT keeps times to 2 s.
constexpr uint64_t kRacyTicks = uint64_t{2} * 10000000;

/// Reads the record in the target directory for the entry index `index`, and lists each
/// folder of its entries once; marks the entries whose files need no reading. True when a
/// whole record bound to `index` was read: the start that wrote it found `index` bound to
/// this payload, so the payload's hash need not be taken again. False with no entry
/// marked otherwise (no record, a damaged one or another payload's), and the record is
/// then written afresh by renew_file_record. Called under the unpack lock.
bool settle_unchanged_files(const unsigned char* index);

/// True when settle_unchanged_files found entry `number` in place.
bool settled_by_metadata(uint32_t number);

/// The index turned out not to be bound to this payload: no record is written for it.
void drop_file_record();

/// With every file in place, still under the unpack lock: when this start read any file
/// by content, or found no usable record, lists the folders again and writes a new
/// record under kFileRecordWritingName, then renames it into place, so that a launcher
/// stopped at any point leaves the old record or the new one. Nothing is reported: a
/// record that cannot be written leaves the next start to check by content.
void renew_file_record();

}  // namespace onefile
