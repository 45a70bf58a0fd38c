// A Windows executable (a PE image) as bytes: where each header field is, the section
// table, the checksum Windows computes over the file, and whether a file is a program.
// Every field offset has its name here, once; code elsewhere reads and writes fields
// through these names.
#pragma once

#include <cstddef>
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

// The headers of a PE image as the format lays them out, little-endian and without
// padding. Bytes are never cast to them: they give each field its name and its offset,
// through offsetof.
namespace pe {

/// The MS-DOS header's one field we read: the file offset of the "PE\0\0" signature.
constexpr uint64_t kNewHeaderOffsetField = 0x3C;
constexpr uint64_t kDosHeaderMinimumBytes = 64;
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0", followed by the COFF header
constexpr uint64_t kPeSignatureBytes = 4;

struct CoffHeader {
  uint16_t machine;
  uint16_t number_of_sections;
  uint32_t time_date_stamp;
  uint32_t pointer_to_symbol_table;
  uint32_t number_of_symbols;
  uint16_t size_of_optional_header;
  uint16_t characteristics;
};
constexpr uint16_t kExecutableImage = 0x0002;  // in CoffHeader::characteristics
constexpr uint16_t kDll = 0x2000;

/// The start of the optional header, which follows the COFF header: the fields PE32 and
/// PE32+ share at the same offsets. After them the two differ (the stack and heap sizes
/// are 4 or 8 bytes), up to the data directory count.
struct OptionalHeaderStart {
  uint16_t magic;
  uint8_t major_linker_version, minor_linker_version;
  uint32_t size_of_code, size_of_initialized_data, size_of_uninitialized_data;
  uint32_t address_of_entry_point, base_of_code;
  uint32_t base_of_data_or_image_base, image_base_high;  // PE32: BaseOfData, ImageBase; PE32+: ImageBase
  uint32_t section_alignment, file_alignment;
  uint16_t major_os_version, minor_os_version, major_image_version, minor_image_version;
  uint16_t major_subsystem_version, minor_subsystem_version;
  uint32_t win32_version_value, size_of_image, size_of_headers, check_sum;
  uint16_t subsystem, dll_characteristics;
};
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
/// Where NumberOfRvaAndSizes is in the optional header; the directories follow it.
constexpr uint64_t kDirectoryCountPe32 = 92;
constexpr uint64_t kDirectoryCountPe32Plus = 108;
constexpr uint32_t kLargestFileAlignment = 0x10000;

/// Values of OptionalHeaderStart::subsystem: which programs Windows gives a console.
constexpr uint16_t kSubsystemWindowsGui = 2;
constexpr uint16_t kSubsystemWindowsCui = 3;

/// Data directory entries: an RVA and a size (struct DataDirectory below), by index.
constexpr uint32_t kResourceDirectory = 2;
constexpr uint32_t kSecurityDirectory = 4;
constexpr uint32_t kRelocationDirectory = 5;
constexpr uint32_t kDebugDirectory = 6;

struct SectionHeader {
  char name[8];
  uint32_t virtual_size, virtual_address, size_of_raw_data, pointer_to_raw_data;
  uint32_t pointer_to_relocations, pointer_to_linenumbers;
  uint16_t number_of_relocations, number_of_linenumbers;
  uint32_t characteristics;
};
constexpr uint32_t kInitializedData = 0x00000040;  // in SectionHeader::characteristics
constexpr uint32_t kMemoryDiscardable = 0x02000000;
constexpr uint32_t kMemoryRead = 0x40000000;

struct DebugDirectoryEntry {
  uint32_t characteristics, time_date_stamp;
  uint16_t major_version, minor_version;
  uint32_t type, size_of_data, address_of_raw_data, pointer_to_raw_data;
};

static_assert(sizeof(CoffHeader) == 20 && sizeof(OptionalHeaderStart) == 72 && sizeof(SectionHeader) == 40 &&
              sizeof(DebugDirectoryEntry) == 28);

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

/// A data directory entry, as the image stores it.
struct DataDirectory {
  uint32_t rva, size;
};
static_assert(sizeof(DataDirectory) == 8);

/// The headers of a PE image: where each header starts, the values the writer needs,
/// and the section table.
struct PeLayout {
  uint64_t coff_offset = 0, optional_offset = 0, section_table_offset = 0;
  uint32_t section_alignment = 0, file_alignment = 0, size_of_headers = 0;
  uint64_t directory_offset = 0;  // of the first data directory
  uint32_t directory_count = 0;
  std::vector<Section> sections;

  /// File offsets of a field of the COFF or optional header, given as offsetof(pe::CoffHeader, ...)
  /// or offsetof(pe::OptionalHeaderStart, ...).
  uint64_t coff_field(uint64_t field) const { return coff_offset + field; }
  uint64_t optional_field(uint64_t field) const { return optional_offset + field; }
  uint64_t directory_entry_offset(uint32_t index) const { return directory_offset + sizeof(DataDirectory) * index; }
  uint64_t section_header_offset(size_t index) const {
    return section_table_offset + sizeof(pe::SectionHeader) * index;
  }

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

/// The optional header's Subsystem field. Only the headers are read, so the first
/// pe::kProgramSniffBytes bytes of a program suffice. Throws PeError when `image` is no PE
/// image or ends before the field.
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
