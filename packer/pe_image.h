// A Windows executable (a PE image) as bytes: where each header field is, the section
// table, the checksum Windows computes over the file, and whether a file is a program.
// Every field offset has its name here, once; code elsewhere reads and writes fields
// through these names.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace onefile {

/// An image this code cannot read or must not change; the message says what and where.
struct PeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace pe {

/// The MS-DOS header: "MZ", and where the "PE\0\0" signature is.
constexpr uint64_t kDosHeaderMinimumBytes = 64;
constexpr uint64_t kNewHeaderOffsetField = 0x3C;
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint64_t kPeSignatureBytes = 4;

/// The COFF file header, which follows the signature; offsets from its start.
namespace coff {
constexpr uint64_t kNumberOfSections = 2;
constexpr uint64_t kPointerToSymbolTable = 8;
constexpr uint64_t kSizeOfOptionalHeader = 16;
constexpr uint64_t kCharacteristics = 18;
constexpr uint64_t kBytes = 20;
constexpr uint16_t kExecutableImage = 0x0002;
constexpr uint16_t kDll = 0x2000;
}  // namespace coff

/// The optional header, which follows the COFF header; offsets from its start. The
/// fields up to the data directories sit at the same offsets in PE32 and PE32+, except
/// the directory count.
namespace optional {
constexpr uint64_t kMagic = 0;
constexpr uint64_t kSizeOfInitializedData = 8;
constexpr uint64_t kSectionAlignment = 32;
constexpr uint64_t kFileAlignment = 36;
constexpr uint64_t kSizeOfImage = 56;
constexpr uint64_t kSizeOfHeaders = 60;
constexpr uint64_t kCheckSum = 64;
constexpr uint64_t kSubsystem = 68;
constexpr uint64_t kNumberOfRvaAndSizesPe32 = 92;
constexpr uint64_t kNumberOfRvaAndSizesPe32Plus = 108;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
}  // namespace optional

/// One data directory entry, after the directory count.
namespace directory {
constexpr uint64_t kRva = 0;
constexpr uint64_t kSize = 4;
constexpr uint64_t kBytes = 8;
constexpr uint32_t kResources = 2;
constexpr uint32_t kSecurity = 4;
constexpr uint32_t kRelocations = 5;
constexpr uint32_t kDebug = 6;
}  // namespace directory

/// One section header of the section table, which follows the optional header.
namespace section {
constexpr uint64_t kName = 0;
constexpr uint64_t kNameBytes = 8;
constexpr uint64_t kVirtualSize = 8;
constexpr uint64_t kVirtualAddress = 12;
constexpr uint64_t kSizeOfRawData = 16;
constexpr uint64_t kPointerToRawData = 20;
constexpr uint64_t kCharacteristics = 36;
constexpr uint64_t kBytes = 40;
constexpr uint32_t kInitializedData = 0x00000040;
constexpr uint32_t kMemoryDiscardable = 0x02000000;
constexpr uint32_t kMemoryRead = 0x40000000;
}  // namespace section

/// One record of the debug directory.
namespace debug {
constexpr uint64_t kPointerToRawData = 24;
constexpr uint64_t kBytes = 28;
}  // namespace debug

/// The first bytes of a file that hold every header is_pe_program reads, in any image
/// a linker makes.
constexpr size_t kProgramSniffBytes = 4096;

}  // namespace pe

/// Little-endian fields; reading past the end of `bytes` throws PeError.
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

struct DataDirectory {
  uint32_t rva, size;
};

/// The headers of a PE image: where each header starts, the values the writer needs,
/// and the section table.
struct PeLayout {
  uint64_t coff_offset = 0, optional_offset = 0, section_table_offset = 0;
  uint32_t section_alignment = 0, file_alignment = 0, size_of_headers = 0;
  uint64_t directory_offset = 0;  // of the first data directory
  uint32_t directory_count = 0;
  std::vector<Section> sections;

  /// File offsets of fields, named by the offsets in pe::coff and pe::optional.
  uint64_t coff_field(uint64_t field) const { return coff_offset + field; }
  uint64_t optional_field(uint64_t field) const { return optional_offset + field; }
  uint64_t directory_entry_offset(uint32_t index) const { return directory_offset + pe::directory::kBytes * index; }
  uint64_t section_header_offset(size_t index) const { return section_table_offset + pe::section::kBytes * index; }

  /// Data directory `index`, or {0, 0} when the image has fewer directories.
  DataDirectory directory(std::string_view image, uint32_t index) const;

  /// The file offset of `bytes` bytes at `rva`, which must lie in one section's file
  /// data; throws PeError otherwise.
  uint64_t file_offset(uint32_t rva, uint64_t bytes) const;
};

/// The layout of `image`; throws PeError when it is no PE image or its headers are damaged.
PeLayout read_layout(std::string_view image);

/// True when `image` starts like a PE program: "MZ", a "PE\0\0" header, and the
/// executable-image flag without the DLL flag. The first pe::kProgramSniffBytes bytes of
/// a file suffice.
bool is_pe_program(std::string_view image);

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
