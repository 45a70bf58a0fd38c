// Writing the payload's entries into the target directory, leaving in place every file
// whose CRC-32 already matches.
#pragma once

#include <cstddef>
#include <cstdint>

namespace onefile {

/// Content goes from the decoder to the file in blocks of this size, one write call each.
constexpr size_t kWriteChunkBytes = 32768;

/// Writer threads beside the decoding thread: chosen per run from what the warm check
/// found to write (writers_for_files_to_write), measured with 1, 2 and 4 on three trees
/// (docs/design.md: Unpacking). bench/ builds launchers with a fixed count of 1, 2 and 4.
constexpr size_t kUnpackWritersByFiles = 0;

/// Reads entries up to the end marker on the calling thread and has `writers` threads
/// write each entry that is missing or different into the target directory; the first
/// entry's full path becomes the child executable. Every failure ends the run, the one of
/// the earliest entry in payload order first; so does a written file whose content misses
/// the entry's checksum, with the decode message. The writer threads start at the first
/// entry to write, so a run that writes nothing starts none; when none can be started, the
/// run ends with the allocation message before any file or directory is written.
void unpack_payload(size_t writers);

/// The CRC-32 of the existing file at `path`, with 0 reported as 1; 0 when there is no
/// file that can be opened, sized and mapped, an empty one included (the reuse check
/// settles an empty entry by the file's attributes instead).
uint32_t file_checksum(const wchar_t* path);

}  // namespace onefile
