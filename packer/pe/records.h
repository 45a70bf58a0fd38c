// The records of Windows' file formats that the packer reads and writes, as they are laid
// out, little-endian and without padding: a PE image's headers and resource tree, the
// resources the packer reads (icon groups, version information) and the ids of their
// types, and the .ico file, whose icon directory an icon group resource copies. Bytes are
// never cast to them: they give each field its name and its offset, through offsetof, and
// each record its size. Every field offset and type id is named here, once (but the
// payload's own resource, which the launcher finds too, is named with the payload format);
// code elsewhere reads and writes fields through these names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "packer/common/pack_error.h"

namespace onefile {

namespace win {

// --- The headers ---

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

/// A data directory entry: an RVA and a size.
struct DataDirectory {
  uint32_t rva, size;
};
/// Data directory entries, by index.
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
/// The name a resource section is given, NUL-padded to the field's size.
constexpr std::string_view kResourceSectionName(".rsrc\0\0\0", sizeof(SectionHeader::name));

struct DebugDirectoryEntry {
  uint32_t characteristics, time_date_stamp;
  uint16_t major_version, minor_version;
  uint32_t type, size_of_data, address_of_raw_data, pointer_to_raw_data;
};

static_assert(sizeof(CoffHeader) == 20 && sizeof(OptionalHeaderStart) == 72 && sizeof(DataDirectory) == 8 &&
              sizeof(SectionHeader) == 40 && sizeof(DebugDirectoryEntry) == 28);

// --- The resource tree: type, name, language ---

struct ResourceDirectoryTable {
  uint32_t characteristics, time_date_stamp;
  uint16_t major_version, minor_version, named_entries, id_entries;
};
struct ResourceDirectoryEntry {
  uint32_t name, target;
};
struct ResourceDataEntry {
  uint32_t data_rva, size, code_page, reserved;
};
/// A named entry's name: its length in UTF-16 units, then the units, without a NUL.
struct ResourceNameString {
  uint16_t length;
};
/// The size of a UTF-16 unit, in resource names and in the texts of version information.
constexpr uint64_t kUtf16UnitBytes = sizeof(char16_t);
static_assert(sizeof(ResourceDirectoryTable) == 16 && sizeof(ResourceDirectoryEntry) == 8 &&
              sizeof(ResourceDataEntry) == 16 && sizeof(ResourceNameString) == 2);
/// In an entry's name, a named entry; in its target, a subdirectory.
constexpr uint32_t kHighBit = 0x80000000;

/// Resource type ids (RT_*), and the ids of names and languages Windows gives a meaning.
constexpr uint16_t kIconType = 3;        // RT_ICON: one image
constexpr uint16_t kIconGroupType = 14;  // RT_GROUP_ICON: the images of one icon, by RT_ICON id
constexpr uint16_t kVersionType = 16;    // RT_VERSION
constexpr uint16_t kManifestType = 24;   // RT_MANIFEST
constexpr uint16_t kProgramManifestName = 1;  // the manifest Windows reads when it starts a program
constexpr uint16_t kNeutralLanguage = 0;

// --- Icons: an icon group resource, and the .ico file that holds the same directory ---

struct IconDirectoryHeader {
  uint16_t reserved, type, count;
};
constexpr uint16_t kIconDirectoryIcons = 1;  // in IconDirectoryHeader::type; 2 is a cursor

/// The fields of an entry that both forms share, first in each.
struct IconImageDescription {
  uint8_t width, height, color_count, reserved;
  uint16_t planes, bit_count;
  uint32_t bytes_in_resource;
};
/// After the description, in an .ico file: the image's offset from the file's start.
struct IconFileEntry {
  IconImageDescription description;
  uint32_t image_offset;
};
/// After the description, in an icon group resource: the image's RT_ICON id.
#pragma pack(push, 2)
struct IconGroupEntry {
  IconImageDescription description;
  uint16_t id;
};
#pragma pack(pop)
static_assert(sizeof(IconDirectoryHeader) == 6 && sizeof(IconImageDescription) == 12 && sizeof(IconFileEntry) == 16 &&
              sizeof(IconGroupEntry) == 14);

// --- Version information: a tree of blocks ---

/// The start of every block; the key, a NUL-terminated UTF-16 text, follows, then the
/// value and the children, each on a kVersionBlockAlignment boundary.
struct VersionBlockHeader {
  uint16_t length, value_length, type;
};
constexpr uint16_t kVersionValueText = 1;  // in VersionBlockHeader::type: value_length counts UTF-16 units
constexpr uint64_t kVersionBlockAlignment = 4;
constexpr std::u16string_view kVersionRootKey = u"VS_VERSION_INFO";
constexpr std::u16string_view kStringFileInfoKey = u"StringFileInfo";

struct FixedFileInfo {
  uint32_t signature, struct_version;
  uint32_t file_version_ms, file_version_ls, product_version_ms, product_version_ls;
  uint32_t file_flags_mask, file_flags, file_os, file_type, file_subtype, file_date_ms, file_date_ls;
};
constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
static_assert(sizeof(VersionBlockHeader) == 6 && sizeof(FixedFileInfo) == 52);

}  // namespace win
}  // namespace onefile
