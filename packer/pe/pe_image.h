// A Windows executable (a PE image) as bytes: where each header is, the section table,
// the checksum Windows computes over the file, and whether a file is a program. The
// records these read have their names and offsets in records.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "packer/pe/records.h"

namespace onefile {

namespace win {

/// The first bytes of a file that hold every header is_pe_program reads, in any image
/// a linker makes.
constexpr size_t kProgramSniffBytes = 4096;

}  // namespace win

/// Little-endian fields; reading past the end of `bytes` throws WindowsFormatError.
uint16_t get16(std::string_view bytes, uint64_t at);
uint32_t get32(std::string_view bytes, uint64_t at);
void put16(std::string& bytes, uint64_t at, uint16_t value);
void put32(std::string& bytes, uint64_t at, uint32_t value);

uint64_t align_up(uint64_t value, uint64_t alignment);

/// One entry of the section table, as read.
struct Section {
  uint64_t header_offset;
  uint32_t virtual_size, virtual_address, raw_size, raw_offset, characteristics;
  uint32_t extent() const { return virtual_size != 0 ? virtual_size : raw_size; }
  bool holds(uint32_t rva) const { return rva >= virtual_address && rva - virtual_address < extent(); }
};

/// The headers of a PE image: where each header starts, the values the writer needs,
/// and the section table.
struct PeLayout {
  uint64_t coff_offset = 0, optional_offset = 0, section_table_offset = 0;
  uint32_t section_alignment = 0, file_alignment = 0, size_of_headers = 0;
  uint64_t directory_offset = 0;  // of the first data directory
  uint32_t directory_count = 0;
  std::vector<Section> sections;

  /// File offsets of a field of the COFF or optional header, given as
  /// offsetof(win::CoffHeader, ...) or offsetof(win::OptionalHeaderStart, ...).
  uint64_t coff_field(uint64_t field) const { return coff_offset + field; }
  uint64_t optional_field(uint64_t field) const { return optional_offset + field; }
  uint64_t directory_entry_offset(uint32_t index) const { return directory_offset + sizeof(win::DataDirectory) * index; }
  uint64_t section_header_offset(size_t index) const {
    return section_table_offset + sizeof(win::SectionHeader) * index;
  }

  /// Data directory `index`, or {0, 0} when the image has fewer directories.
  win::DataDirectory directory(std::string_view image, uint32_t index) const;

  /// The file offset of `bytes` bytes at `rva`, which must lie in one section's file
  /// data; throws WindowsFormatError otherwise.
  uint64_t file_offset(uint32_t rva, uint64_t bytes) const;
};

/// The layout of `image`; throws WindowsFormatError when it is no PE image or its headers
/// are damaged.
PeLayout read_layout(std::string_view image);

/// True when `image` starts like a PE program: "MZ", a "PE\0\0" header, and the
/// executable-image flag without the DLL flag. The first win::kProgramSniffBytes bytes of
/// a file suffice.
bool is_pe_program(std::string_view image);

/// The optional header's Subsystem field. Only the headers are read, so the first
/// win::kProgramSniffBytes bytes of a program suffice. Throws WindowsFormatError when
/// `image` is no PE image or ends before the field.
uint16_t read_subsystem(std::string_view image);

/// The checksum Windows computes over a PE file, with its own 4-byte field taken as 0.
uint32_t pe_checksum(std::string_view image);

/// The 16-bit one's-complement sum of Windows' image checksum, over pieces given in
/// order, so that a file never has to be whole in memory to be summed.
class ChecksumSum {
 public:
  void add(std::string_view bytes);
  uint32_t finish();

 private:
  void fold(uint32_t word);

  uint64_t sum_ = 0, length_ = 0;
  uint32_t pending_ = 0;
  bool odd_ = false;
};

}  // namespace onefile
