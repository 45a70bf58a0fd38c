/*
 * Locates and checks the headers of a PE image held as bytes, maps memory addresses to file
 * offsets, and computes the image checksum. Header lookups build on each other: the COFF header is
 * found first, the optional header from it, and the full layout from both. Multi-byte reads are
 * bounds-checked, so a truncated image ends in WindowsFormatError. The layout keeps offsets and
 * values but not the image, so callers pass the same bytes again when they look up a directory.
 * The checksum accumulator keeps its state between pieces, which must arrive in file order.
 */
#include "packer/pe/pe_image.h"

#include <algorithm>

#include "format/byte_order.h"

namespace onefile {
namespace {

// Where the COFF header starts: after "MZ", the offset at 0x3C, and "PE\0\0".
uint64_t find_coff_header(std::string_view image) {
  // The size test must come first, since it guards the two index reads. Its 64 bytes also just
  // cover the 4-byte field at 0x3C.
  if (image.size() < win::kDosHeaderMinimumBytes || image[0] != 'M' || image[1] != 'Z') {
    throw WindowsFormatError("not a PE image (no MZ header)");
  }
  // This offset comes from the file and can be any 32-bit value. It is widened to 64 bits in
  // get32, so adding the field size cannot wrap past the bounds check.
  uint32_t pe_offset = get32(image, win::kNewHeaderOffsetField);
  if (get32(image, pe_offset) != win::kPeSignature) throw WindowsFormatError("not a PE image (no PE header)");
  return pe_offset + win::kPeSignatureBytes;
}

// Where the optional header starts, after its magic is checked: PE32 or PE32+.
uint64_t find_optional_header(std::string_view image) {
  uint64_t at = find_coff_header(image) + sizeof(win::CoffHeader);
  uint16_t magic = get16(image, at + offsetof(win::OptionalHeaderStart, magic));
  if (magic != win::kMagicPe32 && magic != win::kMagicPe32Plus) {
    throw WindowsFormatError("not a PE image (unknown optional header)");
  }
  return at;
}

// Subtracting 1 and masking clears the lowest set bit: 0x200 & 0x1FF is 0, but 0x300 & 0x2FF
// leaves 0x200. Zero would pass the mask test, so it is excluded separately; alignments are later
// used as divisors.
bool is_power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// What Windows' loader demands: powers of two, files aligned no coarser than 64 KiB and no
// coarser than the sections. Sections placed on other grids overlap in the image.
bool sound_alignments(uint32_t file_alignment, uint32_t section_alignment) {
  return is_power_of_two(file_alignment) && is_power_of_two(section_alignment) &&
         file_alignment <= win::kLargestFileAlignment && file_alignment <= section_alignment;
}

}  // namespace

uint16_t get16(std::string_view bytes, uint64_t at) {
  if (at + 2 > bytes.size()) throw WindowsFormatError("truncated PE image (reading offset " + std::to_string(at) + ")");
  return read_le16(bytes.data() + at);
}

uint32_t get32(std::string_view bytes, uint64_t at) {
  if (at + 4 > bytes.size()) throw WindowsFormatError("truncated PE image (reading offset " + std::to_string(at) + ")");
  return read_le32(bytes.data() + at);
}

// Unlike get16, this does not check the range: the caller must ensure that both bytes at `at`
// already exist. The string is never grown.
void put16(std::string& bytes, uint64_t at, uint16_t value) { write_le16(bytes.data() + at, value); }

void put32(std::string& bytes, uint64_t at, uint32_t value) { write_le32(bytes.data() + at, value); }

// Rounds up, leaving multiples unchanged: 0x1201 on a grid of 0x200 becomes 0x1400. The alignment
// must not be 0.
uint64_t align_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

win::DataDirectory PeLayout::directory(std::string_view image, uint32_t index) const {
  if (index >= directory_count) return {0, 0};
  uint64_t at = directory_entry_offset(index);
  return {get32(image, at + offsetof(win::DataDirectory, rva)), get32(image, at + offsetof(win::DataDirectory, size))};
}

uint64_t PeLayout::file_offset(uint32_t rva, uint64_t bytes) const {
  for (const Section& section : sections) {
    // This wraps when rva lies below the section, so it may be used only after holds() has
    // accepted the address. Take a section at 0x1000 with virtual size 0x300, raw size 0x200 and
    // raw offset 0x400: 0x80 bytes at RVA 0x1100 map to 0x500, while 0x180 bytes there would end
    // at 0x280, past the raw data, and are refused.
    uint64_t offset_in_section = static_cast<uint64_t>(rva) - section.virtual_address;
    // What the loader maps: the section's extent in memory, of which the file holds raw_size.
    if (section.holds(rva) && offset_in_section + bytes <= std::min<uint64_t>(section.raw_size, section.extent())) {
      return section.raw_offset + offset_in_section;
    }
  }
  throw WindowsFormatError("resource data at RVA " + std::to_string(rva) + " lies outside the file data of every section");
}

PeLayout read_layout(std::string_view image) {
  PeLayout layout;
  layout.optional_offset = find_optional_header(image);
  layout.coff_offset = layout.optional_offset - sizeof(win::CoffHeader);
  uint16_t section_count = get16(image, layout.coff_field(offsetof(win::CoffHeader, number_of_sections)));
  uint16_t optional_bytes = get16(image, layout.coff_field(offsetof(win::CoffHeader, size_of_optional_header)));
  uint16_t magic = get16(image, layout.optional_field(offsetof(win::OptionalHeaderStart, magic)));
  uint64_t directories_at =
      layout.optional_field(magic == win::kMagicPe32Plus ? win::kDirectoryCountPe32Plus : win::kDirectoryCountPe32);
  layout.section_alignment = get32(image, layout.optional_field(offsetof(win::OptionalHeaderStart, section_alignment)));
  layout.file_alignment = get32(image, layout.optional_field(offsetof(win::OptionalHeaderStart, file_alignment)));
  layout.size_of_headers = get32(image, layout.optional_field(offsetof(win::OptionalHeaderStart, size_of_headers)));
  layout.directory_count = get32(image, directories_at);
  layout.directory_offset = directories_at + sizeof(uint32_t);  // after the count
  // Once this holds, every index below directory_count names an entry inside the declared optional
  // header, which directory() relies on.
  if (layout.directory_entry_offset(layout.directory_count) > layout.optional_offset + optional_bytes) {
    throw WindowsFormatError("damaged PE image (data directories run past the optional header)");
  }
  // This has to precede the section loop, which divides by section_alignment.
  if (!sound_alignments(layout.file_alignment, layout.section_alignment)) {
    throw WindowsFormatError("damaged PE image (file alignment " + std::to_string(layout.file_alignment) +
                             ", section alignment " + std::to_string(layout.section_alignment) +
                             ": Windows loads no such image)");
  }
  if (layout.size_of_headers > image.size()) {
    throw WindowsFormatError("damaged PE image (the headers run past the end of the file)");
  }
  // The table's place follows from the declared size of the optional header, not from where the
  // last directory ends, so bytes between the two are allowed.
  layout.section_table_offset = layout.optional_offset + optional_bytes;
  uint64_t image_end = 0;  // where the sections read so far end in memory
  for (uint16_t i = 0; i < section_count; ++i) {
    uint64_t at = layout.section_header_offset(i);
    // The values are matched to Section's members by position, so the order here must follow its
    // declaration.
    layout.sections.push_back({at, get32(image, at + offsetof(win::SectionHeader, virtual_size)),
                               get32(image, at + offsetof(win::SectionHeader, virtual_address)),
                               get32(image, at + offsetof(win::SectionHeader, size_of_raw_data)),
                               get32(image, at + offsetof(win::SectionHeader, pointer_to_raw_data)),
                               get32(image, at + offsetof(win::SectionHeader, characteristics))});
    const Section& section = layout.sections.back();
    // A section without raw data occupies no file bytes, so its offset is not tested. The sum is
    // taken in 64 bits because two 32-bit values could wrap and appear to fit.
    if (section.raw_size != 0 && static_cast<uint64_t>(section.raw_offset) + section.raw_size > image.size()) {
      throw WindowsFormatError("damaged PE image (section " + std::to_string(i + 1) + " runs past the end of the file)");
    }
    // The loader takes sections in ascending order, each on the section grid after the
    // one before; overlapping sections would make one address read as two places.
    if (section.virtual_address % layout.section_alignment != 0 || section.virtual_address < image_end) {
      throw WindowsFormatError("damaged PE image (section " + std::to_string(i + 1) +
                               " is off the section grid or overlaps the one before)");
    }
    // A section at 0x1000 with extent 0x1234 on a 0x1000 grid ends at 0x3000, the lowest address
    // the next one may have.
    image_end = align_up(static_cast<uint64_t>(section.virtual_address) + section.extent(), layout.section_alignment);
  }
  return layout;
}

bool is_pe_program(std::string_view image) {
  try {
    // The optional header is not examined, so a true result does not promise that read_layout will
    // accept the image.
    uint16_t characteristics = get16(image, find_coff_header(image) + offsetof(win::CoffHeader, characteristics));
    return (characteristics & win::kExecutableImage) != 0 && (characteristics & win::kDll) == 0;
  } catch (const WindowsFormatError&) {
    return false;
  }
}

uint16_t read_subsystem(std::string_view image) {
  return get16(image, find_optional_header(image) + offsetof(win::OptionalHeaderStart, subsystem));
}

uint32_t pe_checksum(std::string_view image) {
  // read_layout has already read the directory count, which lies behind this field, so both substr
  // calls below start within the image.
  uint64_t checksum_at = read_layout(image).optional_field(offsetof(win::OptionalHeaderStart, check_sum));
  constexpr uint64_t kFieldBytes = sizeof(win::OptionalHeaderStart::check_sum);
  ChecksumSum sum;
  sum.add(image.substr(0, checksum_at));
  // Zeros stand in for the field instead of it being skipped, because its 4 bytes still count
  // towards the length added at the end.
  sum.add(std::string(kFieldBytes, '\0'));
  sum.add(image.substr(checksum_at + kFieldBytes));
  return sum.finish();
}

void ChecksumSum::add(std::string_view bytes) {
  size_t i = 0;
  // A piece may end in the middle of a word. The byte held back becomes the low half and this
  // piece's first byte the high half: 0x12, then 0x34, gives 0x3412, as if both had come together.
  if (odd_ && !bytes.empty()) {
    fold(pending_ | static_cast<uint32_t>(static_cast<uint8_t>(bytes[0])) << 8);
    odd_ = false;
    i = 1;
  }
  for (; i + 1 < bytes.size(); i += 2) {
    fold(read_le16(bytes.data() + i));
  }
  if (i < bytes.size()) {
    pending_ = static_cast<uint8_t>(bytes[i]);
    odd_ = true;
  }
  length_ += bytes.size();
}

uint32_t ChecksumSum::finish() {
  // A last unpaired byte counts as a word whose high byte is 0. The file length is then added in
  // full, without folding, so the result can exceed 16 bits.
  if (odd_) fold(pending_);
  odd_ = false;
  return static_cast<uint32_t>(sum_ + length_);
}

void ChecksumSum::fold(uint32_t word) {
  sum_ += word;
  // The carry is added back at the low end: 0xFFFF plus 2 is 0x10001, which folds to 2. As each
  // word is at most 0xFFFF, one fold brings the sum back within 16 bits.
  sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
}

}  // namespace onefile
