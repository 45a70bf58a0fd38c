// Writing the payload's entries into the target directory, leaving in place every file
// whose CRC-32 already matches.
#pragma once

#include <cstddef>
#include <cstdint>

namespace onefile {

/// Content goes from the decoder to the file in blocks of this size.
constexpr size_t kWriteChunkBytes = 32768;

/// Reads entries up to the end marker and puts each into the target directory; the first
/// entry's full path becomes the child executable. Every failure ends the run; so does a
/// written file whose content misses the entry's checksum, with the decode message.
void unpack_payload();

/// The CRC-32 of the existing file at `path`, with 0 reported as 1 (an empty file gives
/// 1, as an empty entry stores); 0 when there is no file that can be opened, sized and
/// mapped.
uint32_t file_checksum(const wchar_t* path);

}  // namespace onefile
