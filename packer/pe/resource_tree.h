// The resource tree of a PE image, three levels deep as Windows reads it: type, name,
// language. It is read from an image, changed leaf by leaf, and laid out again as the
// bytes of a new resource section.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packer/pe/pe_image.h"

namespace onefile {

/// A resource named by integer ids, as the payload is: type, name and language.
struct ResourceKey {
  uint16_t type = 0;
  uint16_t name = 0;
  uint16_t language = 0;
};

struct ResourceDirectoryHeader {
  uint32_t characteristics = 0, time_date_stamp = 0;
  uint16_t major_version = 0, minor_version = 0;
};

struct ResourceName {
  std::u16string text;  // non-empty for a named entry
  uint32_t id = 0;
};

/// A resource in one language: its data entry's fields and its bytes.
struct ResourceLeaf {
  uint32_t language;
  uint32_t code_page, reserved;
  std::string_view data;
};

struct ResourceNode {
  ResourceName name;
  ResourceDirectoryHeader header;
  std::vector<ResourceNode> children;  // empty at the language level
  std::vector<ResourceLeaf> leaves;    // only at the language level
};

/// The resource tree of `image`, its leaves viewing into it; an empty root when the image
/// has no resources. Throws WindowsFormatError when the tree is damaged.
ResourceNode read_resource_tree(std::string_view image, const PeLayout& layout);

/// The leaf of `key`, or nullptr.
const ResourceLeaf* find_leaf(const ResourceNode& root, const ResourceKey& key);

/// Makes `data` the only language of key.type/key.name, adding the type and name when
/// missing, in the order Windows searches: named entries first, then ascending ids.
void set_leaf(ResourceNode& root, const ResourceKey& key, std::string_view data);

/// A resource given whole, for a type that is replaced as a whole.
struct ResourceEntry {
  uint16_t type = 0;
  ResourceName name;
  uint32_t language = 0, code_page = 0;
  std::string_view data;
};

/// Gives `root` the entries of `entries` whose type is `type` as the only resources of
/// that type; those the tree had go. Names are ordered as Windows searches them (named
/// ones by their text, unit by unit, then ids ascending), languages ascending; of two
/// entries with the same name and language the first is kept.
void replace_type(ResourceNode& root, uint16_t type, const std::vector<ResourceEntry>& entries);

/// The bytes of resource `key` in the PE image `image`, as a view into it; nullopt when
/// the image has no such resource. Throws WindowsFormatError when `image` is no PE image
/// or its resource tree is damaged.
std::optional<std::string_view> find_resource(std::string_view image, const ResourceKey& key);

/// A resource section laid out for one RVA: directories (breadth first), data entries,
/// names, then the data, every other resource's first, 8-byte aligned, and the data of
/// `key_leaf` last, on a 4096-byte boundary. `head` is everything before the key's data.
struct ResourceSection {
  std::string head;
  uint64_t key_data_offset = 0;
  uint64_t total_bytes = 0;
};

/// The size of the section build_resource_section lays out, without laying it out.
uint64_t resource_section_bytes(const ResourceNode& root, const ResourceLeaf* key_leaf);

/// Lays out `root` as a section at `section_rva`; `key_leaf` is one of its leaves.
ResourceSection build_resource_section(const ResourceNode& root, const ResourceLeaf* key_leaf, uint32_t section_rva);

}  // namespace onefile
