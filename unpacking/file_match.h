// Whether a file on disk already holds an entry's content, as the warm check asks it of
// every file: the size first, which settles most changed files without reading, then the
// CRC-32 of the bytes, read through the caller's block. An empty entry is settled by the
// file's attributes alone.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace onefile {

/// Read in blocks of this many bytes. Under Wine, reading a file in blocks of 64 KiB to
/// 1 MiB costs a third of what mapping it does, large files included; 256 KiB was the
/// best of the three, by little.
constexpr size_t kFileReadBlockBytes = 256 * 1024;

enum class FileFinding {
  kMatches,
  kDiffers,        // other content, or a file that cannot be opened, sized or read whole
  kFolderMissing,  // a folder on the path is missing (or is a file): nothing below it is there
};

/// kMatches when the file at `path` opens for reading with full sharing, holds exactly
/// `size` bytes, and their CRC-32, with 0 taken as 1, is `checksum`. Reads through `block`
/// (kFileReadBlockBytes), leaves no handle open, and shows nothing. An empty entry
/// (`size` 0, with the checksum of no bytes) matches an empty file found by its attributes,
/// which is never opened: another program that holds it open without sharing, as a
/// running instance of the application holds its lock file, leaves it in place. `block`
/// is not used then, and a directory, a link or a file with content differs.
FileFinding find_file(const wchar_t* path, uint64_t size, uint32_t checksum, unsigned char* block);

/// Opens the file at `path` for reading with full sharing, as find_file does, when it
/// holds exactly `size` bytes: kMatches, with the handle in `file` for the caller to close.
/// Otherwise kDiffers or kFolderMissing, with nothing left open.
FileFinding open_file_of_size(const wchar_t* path, uint64_t size, HANDLE& file);

/// The CRC-32 of the `bytes` bytes of `file` from `offset`: one seek of the handle, then
/// reads through `block` (kFileReadBlockBytes). Each handle keeps a position of its own,
/// so workers with handles of their own read ranges of one file side by side. False when
/// the seek fails, the file ends before them or a read fails.
bool range_crc(HANDLE file, uint64_t offset, uint64_t bytes, unsigned char* block, uint32_t& crc);

}  // namespace onefile
