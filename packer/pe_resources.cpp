/*
 * Sets one resource of a PE image by rebuilding its resource section. The headers become a
 * PeLayout, the resource tree becomes nested Nodes, the key's leaf is replaced, and SectionBuilder
 * lays the tree out for its new address. Sections before the resources stay put and those after
 * them move behind the new section. Leaves are views into the stub or the caller's data, so both
 * must outlive the tree. The output is kept as a few pieces, summed and then written in the same
 * order; find_resource uses the same reader and changes nothing.
 */
#include "packer/pe_resources.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace onefile {
namespace {

constexpr uint32_t kSectionHeaderBytes = 40;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kSecurityDirectoryIndex = 4;
constexpr uint32_t kRelocationDirectoryIndex = 5;
constexpr uint32_t kDebugDirectoryIndex = 6;
constexpr uint32_t kDebugEntryBytes = 28;
constexpr uint32_t kInitializedData = 0x00000040;
constexpr uint32_t kMemoryDiscardable = 0x02000000;
constexpr uint32_t kMemoryRead = 0x40000000;
// The high bit has two uses: in an entry's target it marks a subdirectory rather than a data
// entry, and in an entry's name field it marks an offset to a string rather than a number.
constexpr uint32_t kSubdirectoryFlag = 0x80000000;
// Counted from the start of the section. It gives a page boundary in the file as well when the
// section itself starts on one there.
constexpr uint64_t kKeyDataAlignment = 4096;
constexpr uint64_t kDataAlignment = 8;
// File offsets and sizes are 32-bit fields in a PE image, so this is the largest value they can
// express.
constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFull;

// `at` is 64 bits wide so that sums built from 32-bit header fields arrive without wrapping and
// the bounds test sees the true offset.
uint16_t get16(std::string_view bytes, uint64_t at) {
  if (at + 2 > bytes.size()) throw PeError("truncated PE image (reading offset " + std::to_string(at) + ")");
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// Made of two checked halves, so a field that is cut off by the end of the image throws too.
uint32_t get32(std::string_view bytes, uint64_t at) {
  return get16(bytes, at) | static_cast<uint32_t>(get16(bytes, at + 2)) << 16;
}

// Does not grow the string: the caller must have sized `bytes` to reach past at + 1.
void put16(std::string& bytes, uint64_t at, uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

void put32(std::string& bytes, uint64_t at, uint32_t value) {
  put16(bytes, at, static_cast<uint16_t>(value));
  put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

// Works for any non-zero alignment, not just powers of two: 513 with 512 gives 1024, while 512 and
// 0 stay as they are.
uint64_t align_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

struct Section {
  // Where the section's header is in the stub, so that a moved section's header can be copied
  // whole before its fields are changed.
  uint64_t header_offset;
  uint32_t virtual_size, virtual_address, raw_size, raw_offset, characteristics;
  // A header with virtual size 0 takes its raw size as its size in memory.
  uint32_t extent() const { return virtual_size != 0 ? virtual_size : raw_size; }
  // The first test keeps the unsigned subtraction from wrapping, and subtracting avoids an address
  // plus extent that could overflow. A section at 0x1000 with extent 0x200 holds 0x11FF but not
  // 0x1200.
  bool holds(uint32_t rva) const { return rva >= virtual_address && rva - virtual_address < extent(); }
};

struct DataDirectory {
  uint32_t rva, size;
};

// The headers of a PE image: where each field is, and the section table.
struct PeLayout {
  // All offsets here count from the start of the file, not from one another.
  uint64_t coff_offset = 0, optional_offset = 0, section_table_offset = 0;
  uint32_t section_alignment = 0, file_alignment = 0, size_of_headers = 0;
  uint64_t directory_offset = 0;  // of the first data directory
  uint32_t directory_count = 0;
  std::vector<Section> sections;

  uint64_t checksum_offset() const { return optional_offset + 64; }
  uint64_t size_of_image_offset() const { return optional_offset + 56; }
  uint64_t initialized_data_offset() const { return optional_offset + 8; }
  uint64_t symbol_table_offset() const { return coff_offset + 8; }
  uint64_t directory_entry_offset(uint32_t index) const { return directory_offset + 8ull * index; }

  DataDirectory directory(std::string_view image, uint32_t index) const {
    // An absent directory reads like an empty one, so callers need to test just for RVA 0.
    if (index >= directory_count) return {0, 0};
    return {get32(image, directory_entry_offset(index)), get32(image, directory_entry_offset(index) + 4)};
  }

  // The file offset of `bytes` bytes at `rva`, which must lie in one section's file data.
  uint64_t file_offset(uint32_t rva, uint64_t bytes) const {
    for (const Section& section : sections) {
      // This wraps when rva is below the section; the comparison on the next line comes first and
      // rejects that case.
      uint64_t offset_in_section = static_cast<uint64_t>(rva) - section.virtual_address;
      if (rva >= section.virtual_address && offset_in_section + bytes <= section.raw_size) {
        return section.raw_offset + offset_in_section;
      }
    }
    throw PeError("resource data at RVA " + std::to_string(rva) + " lies outside the file data of every section");
  }
};

// Each header is checked before its fields locate the next one. Later code relies on what passes
// here: both alignments are non-zero, and each section with raw data lies inside the image.
PeLayout read_layout(std::string_view image) {
  PeLayout layout;
  if (image.size() < 64 || image[0] != 'M' || image[1] != 'Z') throw PeError("not a PE image (no MZ header)");
  uint32_t pe_offset = get32(image, 0x3C);
  if (get32(image, pe_offset) != 0x00004550) throw PeError("not a PE image (no PE header)");
  layout.coff_offset = pe_offset + 4ull;
  uint16_t section_count = get16(image, layout.coff_offset + 2);
  uint16_t optional_bytes = get16(image, layout.coff_offset + 16);
  layout.optional_offset = layout.coff_offset + 20;
  uint16_t magic = get16(image, layout.optional_offset);
  if (magic != 0x10B && magic != 0x20B) throw PeError("not a PE image (unknown optional header)");
  // PE32+ has wider fields before the directory count, which moves it from offset 92 to 108.
  uint64_t directories_at = layout.optional_offset + (magic == 0x20B ? 108 : 92);
  layout.section_alignment = get32(image, layout.optional_offset + 32);
  layout.file_alignment = get32(image, layout.optional_offset + 36);
  layout.size_of_headers = get32(image, layout.optional_offset + 60);
  layout.directory_count = get32(image, directories_at);
  layout.directory_offset = directories_at + 4;
  // The count comes from the image, so the product is taken in 64 bits: even 0xFFFFFFFF entries
  // give a true end that this test refuses.
  if (layout.directory_offset + 8ull * layout.directory_count > layout.optional_offset + optional_bytes) {
    throw PeError("damaged PE image (data directories run past the optional header)");
  }
  // Both alignments are later used as divisors in align_up.
  if (layout.file_alignment == 0 || layout.section_alignment == 0) throw PeError("damaged PE image (zero alignment)");
  // The table follows the declared size of the optional header, which may be larger than its
  // directories need.
  layout.section_table_offset = layout.optional_offset + optional_bytes;
  for (uint16_t i = 0; i < section_count; ++i) {
    uint64_t at = layout.section_table_offset + kSectionHeaderBytes * i;
    layout.sections.push_back(
        {at, get32(image, at + 8), get32(image, at + 12), get32(image, at + 16), get32(image, at + 20), get32(image, at + 36)});
    const Section& section = layout.sections.back();
    // A section without raw data occupies nothing in the file, so its offset is not checked.
    if (section.raw_size != 0 && static_cast<uint64_t>(section.raw_offset) + section.raw_size > image.size()) {
      throw PeError("damaged PE image (section " + std::to_string(i + 1) + " runs past the end of the file)");
    }
  }
  return layout;
}

// The resource tree, three levels deep as Windows reads it: type, name, language.
struct DirectoryHeader {
  uint32_t characteristics = 0, time_date_stamp = 0;
  uint16_t major_version = 0, minor_version = 0;
};

// An empty text is what marks a numeric entry, so a named entry must have at least one character;
// read_name enforces that.
struct EntryName {
  std::u16string text;  // non-empty for a named entry
  uint32_t id = 0;
};

// The language is the entry's id at the third level. `data` is a view and owns nothing.
struct Leaf {
  uint32_t language;
  uint32_t code_page, reserved;
  std::string_view data;
};

// A directory read from an image has either children or leaves, depending on its level.
struct Node {
  EntryName name;
  DirectoryHeader header;
  std::vector<Node> children;  // empty at the language level
  std::vector<Leaf> leaves;    // only at the language level
};

class TreeReader {
 public:
  TreeReader(std::string_view image, const PeLayout& layout, uint32_t root_rva)
      : image_(image), layout_(layout), root_rva_(root_rva) {}

  // Reads the directory at `offset` from the root; `level` 0 is the type level.
  Node read_directory(uint32_t offset, int level) {
    Node node;
    uint64_t at = layout_.file_offset(root_rva_ + offset, 16);
    node.header = {get32(image_, at), get32(image_, at + 4), get16(image_, at + 8), get16(image_, at + 10)};
    // Named and numeric entries form one continuous table, so both counts are added and each
    // entry's own high bit tells which kind it is.
    uint32_t count = static_cast<uint32_t>(get16(image_, at + 12)) + get16(image_, at + 14);
    // Checks the whole table at once, so the loop can index from entries_at without crossing into
    // another section.
    uint64_t entries_at = layout_.file_offset(root_rva_ + offset + 16, 8ull * count);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t name_field = get32(image_, entries_at + 8ull * i);
      uint32_t target = get32(image_, entries_at + 8ull * i + 4);
      bool is_directory = (target & kSubdirectoryFlag) != 0;
      // Accepts exactly three levels. This also ends the recursion when a damaged entry points
      // back to one of its parents.
      if (is_directory != (level < 2)) throw PeError("damaged resource tree (unexpected depth)");
      if (level < 2) {
        Node child = read_directory(target & ~kSubdirectoryFlag, level + 1);
        child.name = read_name(name_field);
        node.children.push_back(std::move(child));
      } else {
        if (name_field & kSubdirectoryFlag) throw PeError("damaged resource tree (named language)");
        // The data entry is located from the root, but the address inside it is an RVA of the
        // image, so root_rva_ is not added to data_rva.
        uint64_t entry_at = layout_.file_offset(root_rva_ + target, 16);
        uint32_t data_rva = get32(image_, entry_at), data_bytes = get32(image_, entry_at + 4);
        // The address of an empty resource is not looked up, as it need not lie in any section's
        // file data.
        std::string_view data = data_bytes == 0 ? std::string_view() : image_.substr(layout_.file_offset(data_rva, data_bytes), data_bytes);
        node.leaves.push_back({name_field, get32(image_, entry_at + 8), get32(image_, entry_at + 12), data});
      }
    }
    return node;
  }

 private:
  // A name is a 16-bit count of UTF-16 units followed by the units, without a NUL. The count has
  // to be read before the full range can be checked: 5 units take 2 + 10 = 12 bytes.
  EntryName read_name(uint32_t field) {
    if ((field & kSubdirectoryFlag) == 0) return {u"", field};
    uint32_t offset = field & ~kSubdirectoryFlag;
    uint64_t at = layout_.file_offset(root_rva_ + offset, 2);
    uint16_t units = get16(image_, at);
    at = layout_.file_offset(root_rva_ + offset, 2ull + 2ull * units);
    EntryName name;
    for (uint16_t i = 0; i < units; ++i) name.text.push_back(static_cast<char16_t>(get16(image_, at + 2 + 2ull * i)));
    if (name.text.empty()) throw PeError("damaged resource tree (empty name)");
    return name;
  }

  std::string_view image_;
  const PeLayout& layout_;
  uint32_t root_rva_;
};

Node read_tree(std::string_view image, const PeLayout& layout) {
  DataDirectory resources = layout.directory(image, kResourceDirectoryIndex);
  // An image without resources gives an empty root, to which set_leaf can add.
  if (resources.rva == 0) return {};
  return TreeReader(image, layout, resources.rva).read_directory(0, 0);
}

// The pointer leads into parent.children and becomes invalid when add_child inserts there.
Node* find_child(Node& parent, uint32_t id) {
  for (Node& child : parent.children) {
    if (child.name.text.empty() && child.name.id == id) return &child;
  }
  return nullptr;
}

// Named entries first, in the order the stub had them, then ids in ascending order:
// the order in which Windows searches a directory.
void add_child(Node& parent, Node child) {
  auto after = std::find_if(parent.children.begin(), parent.children.end(),
                            [&](const Node& n) { return n.name.text.empty() && n.name.id > child.name.id; });
  parent.children.insert(after, std::move(child));
}

void set_leaf(Node& root, const ResourceKey& key, std::string_view data) {
  Node* type = find_child(root, key.type);
  if (type == nullptr) {
    add_child(root, Node{{u"", key.type}, {}, {}, {}});
    // Looked up again because the insertion may have moved the vector's elements.
    type = find_child(root, key.type);
  }
  Node* name = find_child(*type, key.name);
  if (name == nullptr) {
    add_child(*type, Node{{u"", key.name}, {}, {}, {}});
    name = find_child(*type, key.name);
  }
  // Assigning the whole vector drops every other language of this name. The new leaf has code page
  // 0 and refers to the caller's bytes.
  name->leaves = {Leaf{key.language, 0, 0, data}};
}

// The new resource section, laid out as directories (breadth first), data entries,
// names, then the data: every other resource's first, 8-byte aligned, and the data of
// the key last, on a 4096-byte boundary.
class SectionBuilder {
 public:
  SectionBuilder(const Node& root, const Leaf* key_leaf) : root_(root), key_leaf_(key_leaf) {}

  // Lays out the section for the given RVA; returns its head (everything before the key's
  // data). The key's data follows at key_data_offset().
  std::string build(uint32_t section_rva) {
    std::vector<const Node*> level = {&root_};
    std::vector<const Node*> directories;
    // Each round appends one level of the tree, so all types come before all names.
    while (!level.empty()) {
      std::vector<const Node*> next;
      for (const Node* node : level) {
        directories.push_back(node);
        for (const Node& child : node->children) next.push_back(&child);
      }
      level = std::move(next);
    }
    uint64_t size = 0;
    std::vector<uint64_t> directory_offsets;
    for (const Node* node : directories) {
      directory_offsets.push_back(size);
      // A directory takes a 16-byte header and 8 bytes per entry, so a root with two types takes
      // 32.
      size += 16 + 8 * (node->children.size() + node->leaves.size());
    }
    // Gathers leaves in directory order. The writing pass counts leaf_index in the same order, and
    // the two must stay in step or entries would get another leaf's offset.
    std::vector<const Leaf*> leaves;
    for (const Node* node : directories) {
      for (const Leaf& leaf : node->leaves) leaves.push_back(&leaf);
    }
    uint64_t data_entries_offset = size;
    size += 16 * leaves.size();
    std::vector<uint64_t> name_offsets;
    for (const Node* node : directories) {
      name_offsets.push_back(size);
      if (!node->name.text.empty()) size += 2 + 2 * node->name.text.size();
    }
    std::vector<uint64_t> data_offsets;
    for (const Leaf* leaf : leaves) {
      if (leaf == key_leaf_) {
        // A placeholder that keeps data_offsets indexed like `leaves`; the key's real offset is
        // known after all the others.
        data_offsets.push_back(0);
        continue;
      }
      size = align_up(size, kDataAlignment);
      data_offsets.push_back(size);
      size += leaf->data.size();
    }
    // If the other resources end at 5000, the key's data starts at 8192.
    key_data_offset_ = align_up(size, kKeyDataAlignment);
    total_bytes_ = key_data_offset_ + key_leaf_->data.size();

    // Zero-filled, so the gaps left by alignment need no writing of their own.
    std::string head(key_data_offset_, '\0');
    size_t leaf_index = 0;
    for (size_t d = 0; d < directories.size(); ++d) {
      const Node& node = *directories[d];
      uint64_t at = directory_offsets[d];
      put32(head, at, node.header.characteristics);
      put32(head, at + 4, node.header.time_date_stamp);
      put16(head, at + 8, node.header.major_version);
      put16(head, at + 10, node.header.minor_version);
      // The header counts named and numeric entries separately, and readers expect the named ones
      // first, the order that add_child preserves. Leaves count as numeric.
      uint16_t named = static_cast<uint16_t>(std::count_if(node.children.begin(), node.children.end(),
                                                           [](const Node& n) { return !n.name.text.empty(); }));
      put16(head, at + 12, named);
      put16(head, at + 14, static_cast<uint16_t>(node.children.size() + node.leaves.size() - named));
      at += 16;
      for (const Node& child : node.children) {
        // Finds the child by address, as nodes do not store their own index.
        size_t child_index = std::find(directories.begin(), directories.end(), &child) - directories.begin();
        uint32_t name_field = child.name.text.empty() ? child.name.id
                                                      : kSubdirectoryFlag | static_cast<uint32_t>(name_offsets[child_index]);
        put32(head, at, name_field);
        put32(head, at + 4, kSubdirectoryFlag | static_cast<uint32_t>(directory_offsets[child_index]));
        at += 8;
      }
      for (const Leaf& leaf : node.leaves) {
        put32(head, at, leaf.language);
        // Without the high bit, this offset marks the entry as a data entry, the end of the tree.
        put32(head, at + 4, static_cast<uint32_t>(data_entries_offset + 16 * leaf_index));
        at += 8;
        uint64_t entry_at = data_entries_offset + 16 * leaf_index;
        uint64_t data_offset = &leaf == key_leaf_ ? key_data_offset_ : data_offsets[leaf_index];
        // Unlike the offsets around it, this counts from the image base: section RVA 0x8000 and
        // data offset 0x1000 give 0x9000.
        put32(head, entry_at, static_cast<uint32_t>(section_rva + data_offset));
        put32(head, entry_at + 4, static_cast<uint32_t>(leaf.data.size()));
        put32(head, entry_at + 8, leaf.code_page);
        put32(head, entry_at + 12, leaf.reserved);
        // The key's data is left out because `head` ends where it begins; the caller writes it
        // straight from its own buffer, without a copy here.
        if (&leaf != key_leaf_) head.replace(data_offset, leaf.data.size(), leaf.data);
        ++leaf_index;
      }
      if (!node.name.text.empty()) {
        uint64_t name_at = name_offsets[d];
        put16(head, name_at, static_cast<uint16_t>(node.name.text.size()));
        for (size_t i = 0; i < node.name.text.size(); ++i) put16(head, name_at + 2 + 2 * i, node.name.text[i]);
      }
    }
    return head;
  }

  uint64_t key_data_offset() const { return key_data_offset_; }
  uint64_t total_bytes() const { return total_bytes_; }

 private:
  const Node& root_;
  const Leaf* key_leaf_;
  uint64_t key_data_offset_ = 0, total_bytes_ = 0;
};

// Matches numeric types and names; a named entry is skipped even if its id field, which is 0,
// equals the key's.
const Leaf* find_leaf(const Node& root, const ResourceKey& key) {
  for (const Node& type : root.children) {
    if (!type.name.text.empty() || type.name.id != key.type) continue;
    for (const Node& name : type.children) {
      if (!name.name.text.empty() || name.name.id != key.name) continue;
      for (const Leaf& leaf : name.leaves) {
        if (leaf.language == key.language) return &leaf;
      }
    }
  }
  return nullptr;
}

// Judges by the directory's first byte, which is enough to tell which section it belongs to.
bool directory_inside(const DataDirectory& directory, const Section& section) {
  return directory.rva != 0 && section.holds(directory.rva);
}

// The sections that make up the end of the image and may be laid out anew: the resource
// section, and after it only discardable sections that no data directory but the base
// relocations points into (.reloc, debug information). Returns the index of the first.
size_t first_movable_section(std::string_view image, const PeLayout& layout) {
  DataDirectory resources = layout.directory(image, kResourceDirectoryIndex);
  size_t first = layout.sections.size();
  while (first > 0) {
    const Section& section = layout.sections[first - 1];
    bool holds_resources = directory_inside(resources, section);
    bool discardable = (section.characteristics & kMemoryDiscardable) != 0;
    for (uint32_t index = 0; index < layout.directory_count; ++index) {
      // These two are exempt because the writer updates their directory entries; an entry of any
      // other directory would keep its old address after a move.
      if (index == kResourceDirectoryIndex || index == kRelocationDirectoryIndex) continue;
      if (directory_inside(layout.directory(image, index), section)) {
        if (holds_resources) throw PeError("the resource section of the stub also holds other data; it cannot be rebuilt");
        discardable = false;
      }
    }
    if (holds_resources) {
      // The section is rebuilt from its first byte, so anything in front of the root directory
      // would be lost.
      if (resources.rva != section.virtual_address) {
        throw PeError("the resource section of the stub holds other data before its resources; it cannot be rebuilt");
      }
      return first - 1;
    }
    if (!discardable) break;
    --first;
  }
  // The walk stopped before it reached the resources, so something behind them has to keep its
  // address.
  if (resources.rva != 0) {
    throw PeError("the resource section of the stub is followed by sections that cannot be moved");
  }
  return first;
}

// Debug records name file offsets; those pointing into the part that moves would go stale.
void check_debug_records(std::string_view image, const PeLayout& layout, uint64_t moved_from_file_offset) {
  DataDirectory debug = layout.directory(image, kDebugDirectoryIndex);
  if (debug.rva == 0 || debug.size == 0) return;
  uint64_t at = layout.file_offset(debug.rva, debug.size);
  // Steps over whole 28-byte records; the field 24 bytes into each is the file offset of its data.
  for (uint64_t record = 0; record + kDebugEntryBytes <= debug.size; record += kDebugEntryBytes) {
    if (get32(image, at + record + 24) >= moved_from_file_offset) {
      throw PeError("the stub's debug data lies after its resources; strip the stub first");
    }
  }
}

// The 16-bit one's-complement sum of Windows' image checksum, over pieces in order.
class ChecksumSum {
 public:
  void add(std::string_view bytes) {
    size_t i = 0;
    if (odd_ && !bytes.empty()) {
      fold(pending_ | static_cast<uint32_t>(static_cast<uint8_t>(bytes[0])) << 8);
      odd_ = false;
      i = 1;
    }
    for (; i + 1 < bytes.size(); i += 2) {
      fold(static_cast<uint8_t>(bytes[i]) | static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8);
    }
    if (i < bytes.size()) {
      pending_ = static_cast<uint8_t>(bytes[i]);
      odd_ = true;
    }
    length_ += bytes.size();
  }

  uint32_t finish() {
    // A last odd byte counts as a word whose high byte is 0.
    if (odd_) fold(pending_);
    odd_ = false;
    // The file's length is part of the checksum, so each byte must go through add(), including
    // those that are zero.
    return static_cast<uint32_t>(sum_ + length_);
  }

 private:
  // Adds the carry back in at the bottom: 0xFFFF + 0x0002 = 0x10001 becomes 0x0002. The sum
  // therefore stays within 16 bits between calls.
  void fold(uint32_t word) {
    sum_ += word;
    sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
  }

  uint64_t sum_ = 0, length_ = 0;
  uint32_t pending_ = 0;
  bool odd_ = false;
};

}  // namespace

uint32_t pe_checksum(std::string_view image) {
  PeLayout layout = read_layout(image);
  ChecksumSum sum;
  sum.add(image.substr(0, layout.checksum_offset()));
  // Four zeros stand in for the stored checksum. Skipping the field instead would leave the length
  // 4 short.
  sum.add(std::string_view("\0\0\0\0", 4));
  sum.add(image.substr(layout.checksum_offset() + 4));
  return sum.finish();
}

// Does not call read_layout, which refuses an image whose sections run past its end, as they do
// when just the head of a file is given. A header offset beyond the given bytes ends in the catch
// and means false.
bool is_pe_program(std::string_view image) {
  constexpr uint16_t kExecutableImage = 0x0002, kDll = 0x2000;
  try {
    if (image.size() < 64 || image[0] != 'M' || image[1] != 'Z') return false;
    uint32_t pe_offset = get32(image, 0x3C);
    if (get32(image, pe_offset) != 0x00004550) return false;
    uint16_t characteristics = get16(image, pe_offset + 4ull + 18);
    return (characteristics & kExecutableImage) != 0 && (characteristics & kDll) == 0;
  } catch (const PeError&) {
    return false;
  }
}

std::optional<std::string_view> find_resource(std::string_view image, const ResourceKey& key) {
  PeLayout layout = read_layout(image);
  Node root = read_tree(image, layout);
  const Leaf* leaf = find_leaf(root, key);
  if (leaf == nullptr) return std::nullopt;
  // The view leads into `image` and not into the tree, so it stays valid after the tree is
  // destroyed.
  return leaf->data;
}

void write_with_resource(std::string_view stub, const ResourceKey& key, std::string_view data, std::ostream& out) {
  if (data.size() > kMaxFileBytes) {
    throw PeError("the payload is " + std::to_string(data.size()) + " bytes; a resource holds at most 4294967295");
  }
  PeLayout layout = read_layout(stub);
  DataDirectory security = layout.directory(stub, kSecurityDirectoryIndex);
  // Either field being set counts as a signature.
  if (security.rva != 0 || security.size != 0) {
    throw PeError("the stub carries an Authenticode signature, which a new resource would break: "
                  "pack with an unsigned stub first, and sign the packed executable afterwards");
  }
  // The new section is announced through this entry, so the stub must have one, even if it is
  // empty.
  if (layout.directory_count <= kResourceDirectoryIndex) throw PeError("the stub has no resource directory entry");

  Node root = read_tree(stub, layout);
  set_leaf(root, key, data);
  // Taken after set_leaf, and the tree is not changed from here on, so the pointer stays valid for
  // the builder.
  const Leaf* key_leaf = find_leaf(root, key);

  size_t first_moved = first_movable_section(stub, layout);
  bool replaces_resources = layout.directory(stub, kResourceDirectoryIndex).rva != 0;
  std::vector<Section> kept(layout.sections.begin(), layout.sections.begin() + first_moved);
  // The old resource section is in neither list: its content now comes from the tree.
  std::vector<Section> trailing(layout.sections.begin() + first_moved + (replaces_resources ? 1 : 0), layout.sections.end());
  uint32_t resource_characteristics =
      replaces_resources ? layout.sections[first_moved].characteristics : kInitializedData | kMemoryRead;

  // Replacing a resource section keeps the count; adding one makes the table 40 bytes longer, for
  // which the headers need room.
  size_t section_count = kept.size() + 1 + trailing.size();
  uint64_t table_end = layout.section_table_offset + kSectionHeaderBytes * section_count;
  // Both ends start at the size of the headers, which covers a stub where no section is kept.
  uint64_t kept_file_end = layout.size_of_headers;
  uint64_t kept_image_end = layout.size_of_headers;
  for (const Section& section : kept) {
    if (section.raw_size != 0) kept_file_end = std::max<uint64_t>(kept_file_end, section.raw_offset + section.raw_size);
    kept_image_end = std::max<uint64_t>(kept_image_end, static_cast<uint64_t>(section.virtual_address) + section.extent());
  }
  for (const Section& section : layout.sections) {
    if (section.raw_size != 0 && section.raw_offset < table_end) {
      throw PeError("the stub's headers have no room for another section header");
    }
  }
  if (table_end > layout.size_of_headers) throw PeError("the stub's headers have no room for another section header");

  uint64_t old_file_end = layout.size_of_headers;
  for (const Section& section : layout.sections) {
    if (section.raw_size != 0) old_file_end = std::max<uint64_t>(old_file_end, section.raw_offset + section.raw_size);
  }
  // Starts at the end of the last section's data, so debug records that point behind the sections
  // are refused too, even when no section moves.
  uint64_t moved_from = old_file_end;
  for (size_t i = first_moved; i < layout.sections.size(); ++i) {
    if (layout.sections[i].raw_size != 0) moved_from = std::min<uint64_t>(moved_from, layout.sections[i].raw_offset);
  }
  check_debug_records(stub, layout, moved_from);

  // The new resource section, then the trailing sections after it, then whatever the
  // file held after its last section (such as a symbol table).
  uint32_t resource_rva = static_cast<uint32_t>(align_up(kept_image_end, layout.section_alignment));
  uint64_t resource_file_offset = align_up(kept_file_end, layout.file_alignment);
  SectionBuilder builder(root, key_leaf);
  std::string resource_head = builder.build(resource_rva);
  uint64_t resource_bytes = builder.total_bytes();
  uint64_t resource_raw_bytes = align_up(resource_bytes, layout.file_alignment);

  // The next section starts after the resources' exact size, rounded up: RVA 0x8000 plus 0x18003
  // bytes with alignment 0x1000 gives 0x21000.
  uint64_t next_rva = align_up(static_cast<uint64_t>(resource_rva) + resource_bytes, layout.section_alignment);
  uint64_t next_file = resource_file_offset + resource_raw_bytes;
  std::string tail;
  std::vector<Section> moved;
  uint32_t relocation_rva = layout.directory(stub, kRelocationDirectoryIndex).rva;
  uint64_t new_relocation_rva = relocation_rva;
  // Iterates over copies, as `trailing` must keep the old header offsets for copying the headers
  // further down.
  for (Section section : trailing) {
    if (relocation_rva != 0 && section.holds(relocation_rva)) {
      // Keeps the table's distance from the start of its section: if the section moves from 0x9000
      // to 0x21000, a table at its start moves there too.
      new_relocation_rva = relocation_rva - section.virtual_address + next_rva;
    }
    section.virtual_address = static_cast<uint32_t>(next_rva);
    next_rva = align_up(next_rva + section.extent(), layout.section_alignment);
    if (section.raw_size != 0) {
      // Pads up to this section's aligned offset. For the first moved section the length is 0, as
      // it directly follows the resources.
      tail.resize(next_file - resource_file_offset - resource_raw_bytes, '\0');
      tail.append(stub.substr(section.raw_offset, section.raw_size));
      section.raw_offset = static_cast<uint32_t>(next_file);
      next_file = align_up(next_file + section.raw_size, layout.file_alignment);
    }
    moved.push_back(section);
  }
  uint64_t overlay_offset = resource_file_offset + resource_raw_bytes + tail.size();
  // What followed the last section is appended unpadded, so distances within it are unchanged.
  tail.append(stub.substr(std::min<uint64_t>(old_file_end, stub.size())));
  uint64_t output_bytes = resource_file_offset + resource_raw_bytes + tail.size();
  // Comes before the header fields are filled in, because the narrowing casts there keep their
  // value only below this limit. Addresses are checked as well, since alignment can make the image
  // larger in memory than in the file.
  if (output_bytes > kMaxFileBytes || next_rva > kMaxFileBytes) {
    throw PeError("the packed executable would be " + std::to_string(output_bytes) +
                  " bytes; a PE file holds at most 4294967295");
  }

  std::string head(stub.substr(0, kept_file_end));
  head.resize(resource_file_offset, '\0');
  auto write_section_header = [&](size_t index, const char (&name)[8], const Section& section) {
    uint64_t at = layout.section_table_offset + kSectionHeaderBytes * index;
    // A given name means a new section: the header is cleared first so that no old bytes remain.
    // An empty name keeps the header already there and changes five of its fields.
    if (name[0] != '\0') {
      head.replace(at, kSectionHeaderBytes, kSectionHeaderBytes, '\0');
      head.replace(at, 8, name, 8);
    }
    put32(head, at + 8, section.virtual_size);
    put32(head, at + 12, section.virtual_address);
    put32(head, at + 16, section.raw_size);
    put32(head, at + 20, section.raw_offset);
    put32(head, at + 36, section.characteristics);
  };
  // The virtual size is the exact number of bytes, while the raw size is rounded up to the file
  // alignment.
  Section resource_section{0, static_cast<uint32_t>(resource_bytes), resource_rva,
                           static_cast<uint32_t>(resource_raw_bytes), static_cast<uint32_t>(resource_file_offset),
                           resource_characteristics};
  write_section_header(kept.size(), ".rsrc\0\0", resource_section);
  for (size_t i = 0; i < moved.size(); ++i) {
    uint64_t at = layout.section_table_offset + kSectionHeaderBytes * (kept.size() + 1 + i);
    // Copies from the stub and not from `head`, where the slot may already be overwritten. This
    // must come before write_section_header, which relies on the name being there.
    head.replace(at, kSectionHeaderBytes, stub.substr(trailing[i].header_offset, kSectionHeaderBytes));
    write_section_header(kept.size() + 1 + i, "\0\0\0\0\0\0\0", moved[i]);
  }
  put16(head, layout.coff_offset + 2, static_cast<uint16_t>(section_count));
  // next_rva has been rounded up past the last section, so it is the size of the image in memory.
  put32(head, layout.size_of_image_offset(), static_cast<uint32_t>(next_rva));
  put32(head, layout.directory_entry_offset(kResourceDirectoryIndex), resource_rva);
  put32(head, layout.directory_entry_offset(kResourceDirectoryIndex) + 4, static_cast<uint32_t>(resource_bytes));
  if (relocation_rva != 0) put32(head, layout.directory_entry_offset(kRelocationDirectoryIndex), static_cast<uint32_t>(new_relocation_rva));
  if (resource_characteristics & kInitializedData) {
    // Takes out the old section's raw size before the new one is added; a stub without resources
    // had nothing to take out.
    uint64_t old_raw = replaces_resources ? layout.sections[first_moved].raw_size : 0;
    put32(head, layout.initialized_data_offset(),
          static_cast<uint32_t>(get32(head, layout.initialized_data_offset()) - old_raw + resource_raw_bytes));
  }
  uint32_t symbol_table = get32(head, layout.symbol_table_offset());
  // A symbol table behind the sections moves with the bytes around it, keeping its distance from
  // the start of that part. One located earlier keeps its offset.
  if (symbol_table != 0 && symbol_table >= old_file_end) {
    put32(head, layout.symbol_table_offset(), static_cast<uint32_t>(symbol_table - old_file_end + overlay_offset));
  }
  // The sum has to be taken with this field at 0.
  put32(head, layout.checksum_offset(), 0);

  std::string key_padding(resource_raw_bytes - resource_bytes, '\0');
  // The pieces are in file order, and both loops below depend on it. They are views, so none of
  // the strings may be resized from here on; storing the checksum overwrites four bytes in place.
  const std::string_view pieces[] = {head, resource_head, data, key_padding, tail};
  ChecksumSum sum;
  for (std::string_view piece : pieces) sum.add(piece);
  put32(head, layout.checksum_offset(), sum.finish());
  for (std::string_view piece : pieces) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  // Stream errors persist, so one test after the loop covers all the writes.
  if (!out) throw PeError("writing the packed executable failed");
}

}  // namespace onefile
