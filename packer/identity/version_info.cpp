/*
 * Parses a version resource into a flat list of named strings, or throws WindowsFormatError.
 * Blocks are handled as offsets from the resource's start. read_block measures one block against
 * the end of its parent, and read_children collects such blocks from a parent's list;
 * read_version_info applies the two from the root through three levels below it. A child is read
 * only inside a parent already known to fit.
 */
#include "packer/identity/version_info.h"

#include <algorithm>
#include <cstddef>

#include "packer/pe/pe_image.h"

namespace onefile {
namespace {

using Header = win::VersionBlockHeader;

// A block's parts as offsets into the resource.
struct Block {
  uint64_t start = 0, end = 0, value_at = 0, value_bytes = 0, children_at = 0;
  uint16_t type = 0;
  std::u16string key;
};

std::string at_offset(uint64_t offset) { return " at byte " + std::to_string(offset); }

// `parent_end` is the resource's size for the root and the holding block's end for a child.
// Alignment is taken on offsets from the resource's start, not from the block's.
Block read_block(std::string_view resource, uint64_t at, uint64_t parent_end) {
  if (at + sizeof(Header) > parent_end) {
    throw WindowsFormatError("damaged version information (a block" + at_offset(at) + " is cut short)");
  }
  Block block;
  block.start = at;
  uint16_t length = get16(resource, at + offsetof(Header, length));
  // Besides refusing a header that cannot fit, this makes a child end after it starts, so the loop
  // in read_children moves forward.
  if (length < sizeof(Header)) {
    throw WindowsFormatError("damaged version information (a block" + at_offset(at) + " is shorter than its header)");
  }
  block.end = at + length;
  if (block.end > parent_end) {
    throw WindowsFormatError("damaged version information (a block" + at_offset(at) + " of " + std::to_string(length) +
                             " bytes runs past " + (at == 0 ? "the resource" : "the block that holds it") + ")");
  }
  block.type = get16(resource, at + offsetof(Header, type));
  uint64_t key_at = at + sizeof(Header);
  for (;; key_at += win::kUtf16UnitBytes) {
    if (key_at + win::kUtf16UnitBytes > block.end) {
      throw WindowsFormatError("damaged version information (the key of the block" + at_offset(at) + " has no end)");
    }
    char16_t unit = get16(resource, key_at);
    if (unit == u'\0') break;
    block.key.push_back(unit);
  }
  // key_at still stands on the terminating zero unit, so the value begins one unit later, rounded
  // up. For a block that ends right after its key this can lie past block.end, which is why the
  // room below is tested before subtracting: the unsigned difference would wrap to a huge number.
  block.value_at = align_up(key_at + win::kUtf16UnitBytes, win::kVersionBlockAlignment);
  uint16_t value_length = get16(resource, at + offsetof(Header, value_length));
  // A text's length counts UTF-16 units, so 5 means 10 bytes; for other types it is bytes already.
  block.value_bytes = block.type == win::kVersionValueText ? win::kUtf16UnitBytes * value_length : value_length;
  uint64_t room = block.end > block.value_at ? block.end - block.value_at : 0;
  if (block.value_bytes > room) {
    // Some resource compilers count a text's bytes where the format counts its units; the
    // text is then read up to its block's end, no further.
    if (block.type != win::kVersionValueText) {
      throw WindowsFormatError("damaged version information (the value of the block" + at_offset(at) + " runs past it)");
    }
    block.value_bytes = room;
  }
  // The last value in a block may lack its padding: with 4-byte alignment, a value and block both
  // ending at 50 would put the children at 52, so the offset is held to the end and the list of
  // children comes out empty.
  block.children_at = std::min(align_up(block.value_at + block.value_bytes, win::kVersionBlockAlignment), block.end);
  return block;
}

// The children of `parent`; a zero length ends them, as some compilers pad the list.
std::vector<Block> read_children(std::string_view resource, const Block& parent) {
  std::vector<Block> children;
  for (uint64_t at = parent.children_at; at + sizeof(Header) <= parent.end;) {
    if (get16(resource, at + offsetof(Header, length)) == 0) break;
    children.push_back(read_block(resource, at, parent.end));
    // A block's length leaves out the padding before its next sibling, so it is stepped over here.
    at = align_up(children.back().end, win::kVersionBlockAlignment);
  }
  return children;
}

std::u16string text_value(std::string_view resource, const Block& block) {
  std::u16string text;
  for (uint64_t at = block.value_at; at + win::kUtf16UnitBytes <= block.value_at + block.value_bytes;
       at += win::kUtf16UnitBytes) {
    char16_t unit = get16(resource, at);
    if (unit == u'\0') break;
    text.push_back(unit);
  }
  return text;
}

// The fixed file information is checked, not kept: nothing the packer shows comes from it.
void check_fixed_info(std::string_view resource, const Block& root) {
  using Fixed = win::FixedFileInfo;
  if (root.value_bytes < sizeof(Fixed)) {
    throw WindowsFormatError("damaged version information (the fixed file information is " +
                             std::to_string(root.value_bytes) + " bytes, not " + std::to_string(sizeof(Fixed)) + ")");
  }
  if (get32(resource, root.value_at + offsetof(Fixed, signature)) != win::kFixedFileInfoSignature) {
    throw WindowsFormatError("damaged version information (the fixed file information lacks its signature)");
  }
}

}  // namespace

// Tables are searched in file order, so with two languages the first table's value wins. A missing
// name and an empty value look the same to the caller.
std::u16string VersionInfo::string(std::u16string_view name) const {
  for (const VersionString& entry : strings) {
    if (entry.name == name) return entry.value;
  }
  return {};
}

VersionInfo read_version_info(std::string_view resource) {
  Block root = read_block(resource, 0, resource.size());
  if (root.key != win::kVersionRootKey) {
    throw WindowsFormatError("damaged version information (the first key is not VS_VERSION_INFO)");
  }
  VersionInfo info;
  if (root.value_bytes != 0) check_fixed_info(resource, root);
  // StringFileInfo, then its tables, then their strings; VarFileInfo and whatever else a
  // compiler put there are checked for their lengths only.
  for (const Block& file_info : read_children(resource, root)) {
    // Read before the key is tested, so a damaged block under VarFileInfo still throws although
    // its contents are dropped.
    std::vector<Block> tables = read_children(resource, file_info);
    if (file_info.key != win::kStringFileInfoKey) continue;
    for (const Block& table : tables) {
      for (const Block& string : read_children(resource, table)) {
        info.strings.push_back({table.key, string.key, text_value(resource, string)});
      }
    }
  }
  return info;
}

}  // namespace onefile
