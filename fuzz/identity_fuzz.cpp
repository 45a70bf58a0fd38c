// The readers of what a packed program takes over from its main program, on fuzzed bytes.
// The first byte picks what the rest is:
//   0  a program: its icons, version information and execution level gathered as the
//      packer gathers them, and written with the program itself as the stub. Either
//      refused with a message, or the output reads back with every carried resource in
//      place, every icon group naming images it has, and the manifest asking for the level;
//   1  an .ico file: its images as one group, whose entries name them in order;
//   2  an icon group resource, written again from what was read: the same entries;
//   3  a version resource: read, its strings touched;
//   4  a manifest: its level read, then set to each level and read back.
#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "fuzz/reading_commands.h"
#include "packer/identity/icon_directory.h"
#include "packer/identity/manifest_level.h"
#include "packer/identity/program_identity.h"
#include "packer/identity/version_info.h"
#include "packer/payload_writing/payload_resource.h"
#include "packer/pe/pe_image.h"
#include "packer/pe/resource_tree.h"
#include "packer/pe/resource_writer.h"

namespace {

using namespace onefile;

constexpr ExecutionLevel kLevels[] = {ExecutionLevel::kAsInvoker, ExecutionLevel::kHighestAvailable,
                                      ExecutionLevel::kRequireAdministrator};

// Runs `read`; a refusal must carry a message. Returns whether it succeeded.
template <typename Read>
bool refused_or_read(Read read) {
  try {
    read();
    return true;
  } catch (const WindowsFormatError& error) {
    if (std::string_view(error.what()).empty()) fuzz::fail("a refusal without a message");
    return false;
  }
}

const ResourceNode* child(const ResourceNode& parent, const ResourceName& name) {
  for (const ResourceNode& node : parent.children) {
    if (node.name.text == name.text && node.name.id == name.id) return &node;
  }
  return nullptr;
}

const ResourceLeaf* leaf_at(const ResourceNode& root, uint16_t type, const ResourceName& name, uint32_t language) {
  const ResourceNode* type_node = child(root, {u"", type});
  const ResourceNode* name_node = type_node ? child(*type_node, name) : nullptr;
  if (name_node == nullptr) return nullptr;
  for (const ResourceLeaf& leaf : name_node->leaves) {
    if (leaf.language == language) return &leaf;
  }
  return nullptr;
}

void program(std::string_view image) {
  std::vector<CarriedResource> carried;
  ExecutionLevel level = ExecutionLevel::kAsInvoker;
  bool read = refused_or_read([&] {
    ResourceNode root = read_resource_tree(image, read_layout(image));
    carried = program_icons(root);
    std::vector<CarriedResource> version = program_version(root);
    carried.insert(carried.end(), version.begin(), version.end());
    level = program_execution_level(root).value_or(ExecutionLevel::kAsInvoker);
    std::vector<CarriedResource> manifests = manifests_asking_for(root, level);
    carried.insert(carried.end(), manifests.begin(), manifests.end());
  });
  if (!read) return;
  std::ostringstream out;
  if (!refused_or_read([&] { write_with_resources(image, kPayloadResourceKey, "QFZ", {}, entries_of(carried), out); })) return;
  std::string written = std::move(out).str();
  ResourceNode root;
  if (!refused_or_read([&] { root = read_resource_tree(written, read_layout(written)); })) {
    fuzz::fail("the written image cannot be read back");
  }
  // Of two resources with the same place, the first is written.
  std::map<std::tuple<uint16_t, std::u16string, uint32_t, uint32_t>, std::string_view> expected;
  for (const CarriedResource& resource : carried) {
    expected.emplace(std::make_tuple(resource.type, resource.name.text, resource.name.id, resource.language), resource.data);
  }
  for (const auto& [place, data] : expected) {
    const ResourceLeaf* leaf = leaf_at(root, std::get<0>(place), {std::get<1>(place), std::get<2>(place)}, std::get<3>(place));
    if (leaf == nullptr || leaf->data != data) fuzz::fail("a carried resource is missing or changed");
  }
  if (const ResourceNode* groups = child(root, {u"", win::kIconGroupType})) {
    for (const ResourceNode& name : groups->children) {
      for (const ResourceLeaf& group : name.leaves) {
        for (const IconGroupImage& image : read_icon_group(group.data)) {
          const ResourceNode* images = child(root, {u"", win::kIconType});
          if (images == nullptr || child(*images, {u"", image.id}) == nullptr) fuzz::fail("an icon group names a missing image");
        }
      }
    }
  }
  if (const ResourceNode* manifests = child(root, {u"", win::kManifestType})) {
    if (const ResourceNode* first = child(*manifests, {u"", win::kProgramManifestName})) {
      for (const ResourceLeaf& manifest : first->leaves) {
        if (requested_execution_level(manifest.data).value_or(ExecutionLevel::kAsInvoker) != level) {
          fuzz::fail("the written manifest asks for another level");
        }
      }
    }
  }
}

void icon_file(std::string_view file) {
  std::vector<CarriedResource> icons;
  if (!refused_or_read([&] { icons = icon_file_icons(file); })) return;
  std::vector<IconFileImage> images = read_icon_file(file);
  std::vector<IconGroupImage> group = read_icon_group(icons.front().data);
  if (group.size() != images.size() || icons.size() != images.size() + 1) fuzz::fail("the group does not hold every image");
  for (size_t i = 0; i < group.size(); ++i) {
    if (group[i].id != i + 1 || group[i].description != images[i].description || icons[i + 1].data != images[i].bytes) {
      fuzz::fail("the group's entry does not name its image");
    }
  }
}

void icon_group(std::string_view bytes) {
  std::vector<IconGroupImage> entries;
  if (!refused_or_read([&] { entries = read_icon_group(bytes); })) return;
  std::string written = write_icon_group(entries);
  std::vector<IconGroupImage> again = read_icon_group(written);
  if (again.size() != entries.size()) fuzz::fail("the written group has another count");
  for (size_t i = 0; i < again.size(); ++i) {
    if (again[i].id != entries[i].id || again[i].description != entries[i].description) {
      fuzz::fail("the written group has another entry");
    }
  }
}

void version(std::string_view bytes) {
  VersionInfo info;
  if (!refused_or_read([&] { info = read_version_info(bytes); })) return;
  volatile size_t units = 0;
  for (const VersionString& string : info.strings) units = units + string.table.size() + string.name.size() + string.value.size();
}

void manifest(std::string_view bytes) {
  if (!refused_or_read([&] { requested_execution_level(bytes); })) return;
  for (ExecutionLevel level : kLevels) {
    std::string changed;
    if (!refused_or_read([&] { changed = with_execution_level(bytes, level); })) continue;
    if (requested_execution_level(changed) != level) fuzz::fail("the manifest asks for another level after setting it");
    if (changed.size() + execution_level_name(*requested_execution_level(bytes)).size() !=
        bytes.size() + execution_level_name(level).size()) {
      fuzz::fail("setting the level changed more than the level");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      program(input);
      break;
    case 1:
      icon_file(input);
      break;
    case 2:
      icon_group(input);
      break;
    case 3:
      version(input);
      break;
    case 4:
      manifest(input);
      break;
  }
  return 0;
}
