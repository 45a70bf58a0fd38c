// The warm path. The packer writes an entry index beside the payload: every entry's name,
// size and stored checksum, bound to the payload's bytes by their size and hash. With it,
// a start checks every file of the target directory on worker threads before anything is
// decoded; when all are in place it needs no decoder at all, and otherwise the unpack
// loop writes exactly the entries this check found missing or different. An index that
// is absent, malformed or bound to other bytes is ignored: the run goes exactly as it
// would without one, with the reuse check deciding entry by entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/build_settings.h"

namespace onefile {

/// An index of more entries than this is ignored: one bit per entry marks the files to
/// write, in a fixed array.
constexpr size_t kIndexedEntryLimit = size_t{1} << 20;

/// Looks for the entry index (resource RT_RCDATA 28) and keeps it when it is well formed
/// and describes a payload of this run's payload's size. False, silently, when there is
/// none to use. Whether it is bound to these very bytes, files_in_place finds out.
bool find_entry_index();

/// A file of at least two ranges of this many bytes is checked range by range, each range
/// a task that any worker may take, its CRC-32s combined (format/crc32_combine.h): so one
/// large file keeps every worker busy. The last range takes the rest, up to twice this.
/// A range's own costs (an open per worker and file, a lock, the combine: under 0.5 ms)
/// stay a few percent of reading it (5 to 10 ms under Wine), and ranges of 2 to 16 MiB
/// measured alike (bench/run.sh ranges). Whether a second worker runs at all is decided by
/// the work (files_in_place): a split never starts a thread of its own.
constexpr uint64_t kRangeBytes = uint64_t{8} << 20;

/// With the index found: checks each entry's file in the target directory against its
/// size and checksum on worker threads, and notes the files to write; one worker hashes
/// the payload meanwhile, and an index not bound to it is dropped: false, and the unpack
/// loop's reuse check decides every entry as without an index. With kMetadata the
/// metadata check (metadata_check.h) settles what it can first; a file record bound to
/// the index also spares the payload's hash. A full path that
/// would not fit a path buffer counts as a file to write, so that the unpack loop meets
/// it as it would without an index. True when every file is in place; the child
/// executable is then the first entry's full path.
bool files_in_place(ReuseCheck reuse_check);

/// Many small files to write call for a second writer thread: the file system's calls per
/// file then set the pace, and two writers wait for them side by side; with larger files
/// one writer keeps up with the decoder, and more only add switching (docs/design.md: Unpacking).
constexpr uint64_t kManySmallFiles = 64;
constexpr uint64_t kSmallFileBytes = 64 * 1024;

/// The writer threads for the files the warm check found wanting: 2 for at least
/// kManySmallFiles of them averaging under kSmallFileBytes, else 1; 1 without an index.
size_t writers_for_files_to_write();

enum class IndexedVerdict {
  kUnchecked,  // no index, or it disagrees with the payload here: the reuse check decides
  kInPlace,    // the warm check found the file in place
  kToWrite,    // the warm check found the file missing or different
};

/// What the warm check found for the payload's next entry; called once per entry, in
/// payload order. Payload and index entries pair up by position, and a pair counts only
/// when name, size and checksum agree.
IndexedVerdict next_entry_verdict(const wchar_t* name, uint64_t size, uint32_t checksum);

}  // namespace onefile
