/*
 * Makes test launchers by patching copies of one prebuilt executable. find_slot walks its PE
 * headers and resource directories to learn where the payload bytes and their size field lie in
 * the file. make_slot_launcher keeps the image and that result for later calls, and overwrites
 * both places in a fresh copy for each launcher. The walk reads the image through read_u32 and
 * read_u16, which throw on an offset outside the file.
 */
#include "tests/support/payload_slot.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "payload/payload_format.h"
#include "tests/support/build_files.h"
#include "tests/support/test_bench.h"

namespace onefile::test {
namespace {

uint32_t read_u32(const std::string& image, size_t offset) {
  if (offset + 4 > image.size()) throw std::runtime_error("slot launcher: offset outside the file");
  uint32_t value;
  // Copied with memcpy because the offset need not be aligned for the type.
  memcpy(&value, image.data() + offset, 4);
  return value;
}

uint16_t read_u16(const std::string& image, size_t offset) {
  if (offset + 2 > image.size()) throw std::runtime_error("slot launcher: offset outside the file");
  uint16_t value;
  memcpy(&value, image.data() + offset, 2);
  return value;
}

struct Slot {
  size_t data_offset;        // file offset of the resource bytes
  size_t size_field_offset;  // file offset of the data entry's size
  uint32_t capacity;
};

// Walks the PE headers to resource type RT_RCDATA, id 27, first language.
Slot find_slot(const std::string& image) {
  // The DOS header holds the offset of the PE signature at 0x3C.
  size_t nt = read_u32(image, 0x3C);
  if (read_u32(image, nt) != 0x00004550) throw std::runtime_error("slot launcher: no PE signature");
  size_t file_header = nt + 4;
  uint16_t section_count = read_u16(image, file_header + 2);
  size_t optional = file_header + 20;
  uint16_t optional_size = read_u16(image, file_header + 16);
  if (read_u16(image, optional) != 0x20B) throw std::runtime_error("slot launcher: not PE32+");
  // In a PE32+ optional header the data directories start at byte 112 and take 8 bytes each;
  // resources have index 2, which gives 128.
  constexpr size_t kResourceDirectoryEntry = 112 + 2 * 8;
  uint32_t resource_rva = read_u32(image, optional + kResourceDirectoryEntry);
  size_t sections = optional + optional_size;
  auto file_offset = [&](uint32_t rva) -> size_t {
    for (uint16_t i = 0; i < section_count; ++i) {
      size_t header = sections + 40 * i;
      uint32_t virtual_address = read_u32(image, header + 12);
      uint32_t raw_size = read_u32(image, header + 16);
      // Turns a memory address into a file offset: with a section at address 0x3000 whose raw data
      // starts at 0x1800, 0x3010 becomes 0x1810.
      if (rva >= virtual_address && rva < virtual_address + raw_size) {
        return read_u32(image, header + 20) + (rva - virtual_address);
      }
    }
    throw std::runtime_error("slot launcher: address outside every section");
  };
  size_t root = file_offset(resource_rva);
  // Each level is a directory whose entries name an id and point (high bit set) to the
  // next directory, or, at the last level, to a data entry.
  auto find_entry = [&](size_t directory, uint32_t id, bool any) -> uint32_t {
    size_t named = read_u16(image, directory + 12);
    size_t ids = read_u16(image, directory + 14);
    for (size_t i = 0; i < named + ids; ++i) {
      size_t entry = directory + 16 + 8 * i;
      // Named entries come before those with ids, so ids are compared from index `named` on; `any`
      // takes the first entry of either kind.
      if (any || (i >= named && read_u32(image, entry) == id)) return read_u32(image, entry + 4);
    }
    throw std::runtime_error("slot launcher: resource not found");
  };
  uint32_t type = find_entry(root, onefile::kPayloadResourceType, false);
  // The high bit is a flag and is masked off. Offsets count from the root directory, not from the
  // directory that holds the entry.
  uint32_t name = find_entry(root + (type & 0x7FFFFFFF), onefile::kPayloadResourceId, false);
  uint32_t language = find_entry(root + (name & 0x7FFFFFFF), 0, true);
  size_t data_entry = root + language;
  // Unlike the directory offsets, the data entry holds a memory address, so it goes through
  // file_offset; the size follows 4 bytes later.
  return {file_offset(read_u32(image, data_entry)), data_entry + 4, read_u32(image, data_entry + 4)};
}

}  // namespace

std::wstring make_slot_launcher(const std::string& payload, const std::wstring& output) {
  // Both are static, so the file is read and walked once; `image` must stay first because `slot`
  // is computed from it.
  static const std::string image = read_file(built_file(kSlotLauncher));
  static const Slot slot = find_slot(image);
  if (payload.size() > slot.capacity) throw std::runtime_error("payload larger than the slot");
  std::string copy = image;
  // Replaces exactly as many bytes as it inserts, so the offsets stay valid. Behind a shorter
  // payload the placeholder's remaining bytes stay in the file, outside the size written below.
  copy.replace(slot.data_offset, payload.size(), payload);
  uint32_t size = static_cast<uint32_t>(payload.size());
  memcpy(copy.data() + slot.size_field_offset, &size, sizeof size);
  write_file(output, copy);
  return output;
}

}  // namespace onefile::test
