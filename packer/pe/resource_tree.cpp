#include "packer/pe/resource_tree.h"

#include <algorithm>
#include <cstddef>

namespace onefile {
namespace {

using win::kHighBit;
using Table = win::ResourceDirectoryTable;
using Entry = win::ResourceDirectoryEntry;
using DataEntry = win::ResourceDataEntry;
using NameString = win::ResourceNameString;

constexpr uint64_t kKeyDataAlignment = 4096;
constexpr uint64_t kDataAlignment = 8;
constexpr int kLanguageLevel = 2;

// What a name of `units` UTF-16 units takes in the section.
uint64_t name_bytes(uint64_t units) { return sizeof(NameString) + win::kUtf16UnitBytes * units; }

class TreeReader {
 public:
  TreeReader(std::string_view image, const PeLayout& layout, uint32_t root_rva)
      : image_(image), layout_(layout), root_rva_(root_rva), unread_bytes_(image.size()) {}

  // Reads the directory at `offset` from the root; `level` 0 is the type level.
  ResourceNode read_directory(uint32_t offset, int level) {
    ResourceNode node;
    uint64_t at = layout_.file_offset(root_rva_ + offset, sizeof(Table));
    node.header = {
        get32(image_, at + offsetof(Table, characteristics)), get32(image_, at + offsetof(Table, time_date_stamp)),
        get16(image_, at + offsetof(Table, major_version)), get16(image_, at + offsetof(Table, minor_version))};
    uint32_t count = static_cast<uint32_t>(get16(image_, at + offsetof(Table, named_entries))) +
                     get16(image_, at + offsetof(Table, id_entries));
    take(sizeof(Table) + sizeof(Entry) * count);
    uint64_t entries_at = layout_.file_offset(root_rva_ + offset + sizeof(Table), sizeof(Entry) * count);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t name_field = get32(image_, entries_at + sizeof(Entry) * i + offsetof(Entry, name));
      uint32_t target = get32(image_, entries_at + sizeof(Entry) * i + offsetof(Entry, target));
      bool is_directory = (target & kHighBit) != 0;
      if (is_directory != (level < kLanguageLevel)) throw WindowsFormatError("damaged resource tree (unexpected depth)");
      if (level < kLanguageLevel) {
        ResourceNode child = read_directory(target & ~kHighBit, level + 1);
        child.name = read_name(name_field);
        node.children.push_back(std::move(child));
      } else {
        if (name_field & kHighBit) throw WindowsFormatError("damaged resource tree (named language)");
        node.leaves.push_back(read_leaf(name_field, target));
      }
    }
    return node;
  }

 private:
  ResourceLeaf read_leaf(uint32_t language, uint32_t data_entry_offset) {
    uint64_t entry_at = layout_.file_offset(root_rva_ + data_entry_offset, sizeof(DataEntry));
    uint32_t data_rva = get32(image_, entry_at + offsetof(DataEntry, data_rva)),
             data_bytes = get32(image_, entry_at + offsetof(DataEntry, size));
    take(sizeof(DataEntry) + static_cast<uint64_t>(data_bytes));
    std::string_view data = data_bytes == 0 ? std::string_view() : image_.substr(layout_.file_offset(data_rva, data_bytes), data_bytes);
    return {language, get32(image_, entry_at + offsetof(DataEntry, code_page)),
            get32(image_, entry_at + offsetof(DataEntry, reserved)), data};
  }

  ResourceName read_name(uint32_t field) {
    if ((field & kHighBit) == 0) return {u"", field};
    uint32_t offset = field & ~kHighBit;
    uint64_t at = layout_.file_offset(root_rva_ + offset, sizeof(NameString));
    uint16_t units = get16(image_, at + offsetof(NameString, length));
    take(name_bytes(units));
    at = layout_.file_offset(root_rva_ + offset, name_bytes(units));
    ResourceName name;
    for (uint16_t i = 0; i < units; ++i) {
      name.text.push_back(static_cast<char16_t>(get16(image_, at + sizeof(NameString) + win::kUtf16UnitBytes * i)));
    }
    if (name.text.empty()) throw WindowsFormatError("damaged resource tree (empty name)");
    return name;
  }

  // In a sound tree every record, name and resource's data is a part of the file of its
  // own, so together they are never larger than the file. Records that share, overlap or
  // point back would let a small file make a tree (and a copy in the writer) of any size.
  void take(uint64_t bytes) {
    if (bytes > unread_bytes_) {
      throw WindowsFormatError("damaged resource tree (its records overlap: they hold more than the file)");
    }
    unread_bytes_ -= bytes;
  }

  std::string_view image_;
  const PeLayout& layout_;
  uint32_t root_rva_;
  uint64_t unread_bytes_;
};

bool searched_before(const ResourceName& left, const ResourceName& right) {
  if (left.text.empty() != right.text.empty()) return !left.text.empty();
  return left.text.empty() ? left.id < right.id : left.text < right.text;
}

// The child named `name`, inserted when missing in the order in which Windows searches a
// directory: named entries first, in the order the tree has them, then ids ascending.
ResourceNode& child_named(ResourceNode& parent, const ResourceName& name) {
  for (ResourceNode& child : parent.children) {
    if (child.name.text == name.text && child.name.id == name.id) return child;
  }
  auto at = std::find_if(parent.children.begin(), parent.children.end(),
                         [&](const ResourceNode& n) { return !searched_before(n.name, name); });
  return *parent.children.insert(at, ResourceNode{name, {}, {}, {}});
}

// Where each record of the new section goes, as offsets from the section's start.
struct SectionPlan {
  std::vector<const ResourceNode*> directories;  // breadth first, the root first
  std::vector<uint64_t> directory_offsets, name_offsets;
  std::vector<const ResourceLeaf*> leaves;  // in directory order
  std::vector<uint64_t> data_offsets;       // 0 for the key's, which goes last
  uint64_t data_entries_offset = 0, key_data_offset = 0, total_bytes = 0;

  size_t index_of(const ResourceNode* directory) const {
    return std::find(directories.begin(), directories.end(), directory) - directories.begin();
  }
};

std::vector<const ResourceNode*> breadth_first(const ResourceNode& root) {
  std::vector<const ResourceNode*> level = {&root};
  std::vector<const ResourceNode*> directories;
  while (!level.empty()) {
    std::vector<const ResourceNode*> next;
    for (const ResourceNode* node : level) {
      directories.push_back(node);
      for (const ResourceNode& child : node->children) next.push_back(&child);
    }
    level = std::move(next);
  }
  return directories;
}

SectionPlan plan_section(const ResourceNode& root, const ResourceLeaf* key_leaf) {
  SectionPlan plan;
  plan.directories = breadth_first(root);
  uint64_t size = 0;
  for (const ResourceNode* node : plan.directories) {
    plan.directory_offsets.push_back(size);
    size += sizeof(Table) + sizeof(Entry) * (node->children.size() + node->leaves.size());
  }
  for (const ResourceNode* node : plan.directories) {
    for (const ResourceLeaf& leaf : node->leaves) plan.leaves.push_back(&leaf);
  }
  plan.data_entries_offset = size;
  size += sizeof(DataEntry) * plan.leaves.size();
  for (const ResourceNode* node : plan.directories) {
    plan.name_offsets.push_back(size);
    if (!node->name.text.empty()) size += name_bytes(node->name.text.size());
  }
  for (const ResourceLeaf* leaf : plan.leaves) {
    if (leaf == key_leaf) {
      plan.data_offsets.push_back(0);
      continue;
    }
    size = align_up(size, kDataAlignment);
    plan.data_offsets.push_back(size);
    size += leaf->data.size();
  }
  plan.key_data_offset = align_up(size, kKeyDataAlignment);
  plan.total_bytes = plan.key_data_offset + key_leaf->data.size();
  return plan;
}

void write_directory(std::string& head, const SectionPlan& plan, size_t d, size_t& leaf_index, const ResourceLeaf* key_leaf,
                     uint32_t section_rva) {
  const ResourceNode& node = *plan.directories[d];
  uint64_t at = plan.directory_offsets[d];
  put32(head, at + offsetof(Table, characteristics), node.header.characteristics);
  put32(head, at + offsetof(Table, time_date_stamp), node.header.time_date_stamp);
  put16(head, at + offsetof(Table, major_version), node.header.major_version);
  put16(head, at + offsetof(Table, minor_version), node.header.minor_version);
  uint16_t named = static_cast<uint16_t>(std::count_if(node.children.begin(), node.children.end(),
                                                       [](const ResourceNode& n) { return !n.name.text.empty(); }));
  put16(head, at + offsetof(Table, named_entries), named);
  put16(head, at + offsetof(Table, id_entries),
        static_cast<uint16_t>(node.children.size() + node.leaves.size() - named));
  at += sizeof(Table);
  for (const ResourceNode& child : node.children) {
    size_t child_index = plan.index_of(&child);
    uint32_t name_field = child.name.text.empty() ? child.name.id : kHighBit | static_cast<uint32_t>(plan.name_offsets[child_index]);
    put32(head, at + offsetof(Entry, name), name_field);
    put32(head, at + offsetof(Entry, target), kHighBit | static_cast<uint32_t>(plan.directory_offsets[child_index]));
    at += sizeof(Entry);
  }
  for (const ResourceLeaf& leaf : node.leaves) {
    uint64_t entry_at = plan.data_entries_offset + sizeof(DataEntry) * leaf_index;
    put32(head, at + offsetof(Entry, name), leaf.language);
    put32(head, at + offsetof(Entry, target), static_cast<uint32_t>(entry_at));
    at += sizeof(Entry);
    uint64_t data_offset = &leaf == key_leaf ? plan.key_data_offset : plan.data_offsets[leaf_index];
    put32(head, entry_at + offsetof(DataEntry, data_rva), static_cast<uint32_t>(section_rva + data_offset));
    put32(head, entry_at + offsetof(DataEntry, size), static_cast<uint32_t>(leaf.data.size()));
    put32(head, entry_at + offsetof(DataEntry, code_page), leaf.code_page);
    put32(head, entry_at + offsetof(DataEntry, reserved), leaf.reserved);
    if (&leaf != key_leaf) head.replace(data_offset, leaf.data.size(), leaf.data);
    ++leaf_index;
  }
  if (!node.name.text.empty()) {
    uint64_t name_at = plan.name_offsets[d];
    put16(head, name_at + offsetof(NameString, length), static_cast<uint16_t>(node.name.text.size()));
    for (size_t i = 0; i < node.name.text.size(); ++i) {
      put16(head, name_at + sizeof(NameString) + win::kUtf16UnitBytes * i, node.name.text[i]);
    }
  }
}

}  // namespace

ResourceNode read_resource_tree(std::string_view image, const PeLayout& layout) {
  win::DataDirectory resources = layout.directory(image, win::kResourceDirectory);
  if (resources.rva == 0) return {};
  return TreeReader(image, layout, resources.rva).read_directory(0, 0);
}

const ResourceLeaf* find_leaf(const ResourceNode& root, const ResourceKey& key) {
  for (const ResourceNode& type : root.children) {
    if (!type.name.text.empty() || type.name.id != key.type) continue;
    for (const ResourceNode& name : type.children) {
      if (!name.name.text.empty() || name.name.id != key.name) continue;
      for (const ResourceLeaf& leaf : name.leaves) {
        if (leaf.language == key.language) return &leaf;
      }
    }
  }
  return nullptr;
}

void set_leaf(ResourceNode& root, const ResourceKey& key, std::string_view data) {
  ResourceNode& name = child_named(child_named(root, {u"", key.type}), {u"", key.name});
  name.leaves = {ResourceLeaf{key.language, 0, 0, data}};
}

void replace_type(ResourceNode& root, uint16_t type, const std::vector<ResourceEntry>& entries) {
  root.children.erase(std::remove_if(root.children.begin(), root.children.end(),
                                     [&](const ResourceNode& n) { return n.name.text.empty() && n.name.id == type; }),
                      root.children.end());
  ResourceNode replacement{{u"", type}, {}, {}, {}};
  for (const ResourceEntry& entry : entries) {
    if (entry.type != type) continue;
    std::vector<ResourceLeaf>& leaves = child_named(replacement, entry.name).leaves;
    auto at = std::find_if(leaves.begin(), leaves.end(), [&](const ResourceLeaf& l) { return l.language >= entry.language; });
    if (at != leaves.end() && at->language == entry.language) continue;
    leaves.insert(at, ResourceLeaf{entry.language, entry.code_page, 0, entry.data});
  }
  if (!replacement.children.empty()) child_named(root, replacement.name) = std::move(replacement);
}

std::optional<std::string_view> find_resource(std::string_view image, const ResourceKey& key) {
  PeLayout layout = read_layout(image);
  ResourceNode root = read_resource_tree(image, layout);
  const ResourceLeaf* leaf = find_leaf(root, key);
  if (leaf == nullptr) return std::nullopt;
  return leaf->data;
}

uint64_t resource_section_bytes(const ResourceNode& root, const ResourceLeaf* key_leaf) {
  return plan_section(root, key_leaf).total_bytes;
}

ResourceSection build_resource_section(const ResourceNode& root, const ResourceLeaf* key_leaf, uint32_t section_rva) {
  SectionPlan plan = plan_section(root, key_leaf);
  ResourceSection section{std::string(plan.key_data_offset, '\0'), plan.key_data_offset, plan.total_bytes};
  size_t leaf_index = 0;
  for (size_t d = 0; d < plan.directories.size(); ++d) write_directory(section.head, plan, d, leaf_index, key_leaf, section_rva);
  return section;
}

}  // namespace onefile
