/*
 * Turns resource trees and .ico files into lists of resources that own their data. The functions
 * that take a tree find the node of one type, then walk its names and the leaves under each. Icon
 * groups and their images are numbered together, since a group finds its images by id. A fault met
 * while parsing a tree's resource is reported with that resource's name and language. entries_of
 * turns a finished list into views, so the list must outlive them.
 */
#include "packer/identity/program_identity.h"

#include <map>

#include "packer/identity/icon_directory.h"
#include "packer/identity/version_info.h"
#include "packer/common/pack_error.h"
#include "packer/pe/pe_image.h"
#include "packer/common/utf.h"

namespace onefile {
namespace {

constexpr size_t kLargestIconId = 0xFFFF;

// Passes over types named by text, whatever their id; null means the tree has no such type, which
// callers must expect.
const ResourceNode* type_node(const ResourceNode& root, uint16_t type) {
  for (const ResourceNode& node : root.children) {
    if (node.name.text.empty() && node.name.id == type) return &node;
  }
  return nullptr;
}

// Counts leaves, not names: one icon group in two languages counts as 2.
size_t leaf_count(const ResourceNode* type) {
  size_t count = 0;
  if (type == nullptr) return count;
  for (const ResourceNode& name : type->children) count += name.leaves.size();
  return count;
}

// Manifest 1 is the one Windows reads when it starts a program.
bool is_program_manifest(const ResourceNode& name) {
  return name.name.text.empty() && name.name.id == win::kProgramManifestName;
}

std::string shown_name(const ResourceName& name) {
  return name.text.empty() ? std::to_string(name.id) : "'" + utf16_to_utf8(name.text) + "'";
}

std::string label(const char* what, const ResourceNode& name, const ResourceLeaf& leaf) {
  return std::string(what) + " " + shown_name(name.name) + " (language " + std::to_string(leaf.language) + ")";
}

// The image that a group in `language` names by `id`: the one in the group's language,
// else the neutral one, else the first, as a lookup by id alone may find any of them.
const ResourceLeaf* icon_image(const ResourceNode* icons, uint16_t id, uint32_t language) {
  if (icons == nullptr) return nullptr;
  for (const ResourceNode& name : icons->children) {
    if (!name.name.text.empty() || name.name.id != id || name.leaves.empty()) continue;
    // The wanted language is the outer loop, so an exact match wins over a neutral leaf stored
    // earlier. With leaves in 1031 and 1033, a group in 1033 gets the second; one in 1036 finds
    // neither wanted language and gets 1031, the first.
    for (uint32_t wanted : {language, uint32_t{win::kNeutralLanguage}}) {
      for (const ResourceLeaf& leaf : name.leaves) {
        if (leaf.language == wanted) return &leaf;
      }
    }
    return &name.leaves.front();
  }
  return nullptr;
}

}  // namespace

std::vector<CarriedResource> program_icons(const ResourceNode& root) {
  const ResourceNode* groups = type_node(root, win::kIconGroupType);
  if (groups == nullptr) return {};
  const ResourceNode* icons = type_node(root, win::kIconType);
  std::vector<CarriedResource> carried, images;
  // Keyed by the leaf, not by the old id, as one id can mean different images: groups in 1031 and
  // 1033 that both name image 5, stored in both languages, get new ids 1 and 2. The addresses hold
  // because the tree is not changed meanwhile.
  std::map<const ResourceLeaf*, uint16_t> new_ids;
  for (const ResourceNode& name : groups->children) {
    for (const ResourceLeaf& leaf : name.leaves) {
      std::vector<IconGroupImage> entries =
          with_context<WindowsFormatError>(label("icon group", name, leaf), [&] { return read_icon_group(leaf.data); });
      for (IconGroupImage& entry : entries) {
        const ResourceLeaf* image = icon_image(icons, entry.id, leaf.language);
        if (image == nullptr) {
          throw WindowsFormatError(label("icon group", name, leaf) + " names icon image " + std::to_string(entry.id) +
                                   ", which the program does not have");
        }
        // The next free id is offered; when the image is known already, emplace keeps its entry
        // and `found` gives the id it has.
        auto [found, added] = new_ids.emplace(image, static_cast<uint16_t>(images.size() + 1));
        if (added) {
          // With 65535 images stored, the id offered was 65536 cut to 16 bits, which is 0; the
          // throw comes before it is used.
          if (images.size() == kLargestIconId) throw WindowsFormatError("the icon groups name more than 65535 images");
          images.push_back(
              {win::kIconType, {u"", found->second}, image->language, image->code_page, std::string(image->data)});
        }
        entry.id = found->second;
      }
      carried.push_back({win::kIconGroupType, name.name, leaf.language, leaf.code_page, write_icon_group(entries)});
    }
  }
  carried.insert(carried.end(), std::make_move_iterator(images.begin()), std::make_move_iterator(images.end()));
  return carried;
}

std::vector<CarriedResource> icon_file_icons(std::string_view file) {
  std::vector<IconGroupImage> entries;
  std::vector<CarriedResource> images;
  for (const IconFileImage& image : read_icon_file(file)) {
    // Taken before the push, so three images get 1, 2 and 3, and each group entry shares its id
    // with the image pushed beside it.
    uint16_t id = static_cast<uint16_t>(entries.size() + 1);
    entries.push_back({image.description, id});
    images.push_back({win::kIconType, {u"", id}, win::kNeutralLanguage, 0, std::string(image.bytes)});
  }
  std::string group = write_icon_group(entries);
  std::vector<CarriedResource> carried;
  carried.push_back({win::kIconGroupType, {u"", 1}, win::kNeutralLanguage, 0, std::move(group)});
  carried.insert(carried.end(), std::make_move_iterator(images.begin()), std::make_move_iterator(images.end()));
  return carried;
}

std::vector<CarriedResource> program_version(const ResourceNode& root) {
  const ResourceNode* versions = type_node(root, win::kVersionType);
  if (versions == nullptr) return {};
  std::vector<CarriedResource> carried;
  for (const ResourceNode& name : versions->children) {
    for (const ResourceLeaf& leaf : name.leaves) {
      // Only the check is wanted here: what is read is dropped and the bytes are carried
      // unchanged.
      with_context<WindowsFormatError>(label("version resource", name, leaf), [&] { read_version_info(leaf.data); });
      carried.push_back({win::kVersionType, name.name, leaf.language, leaf.code_page, std::string(leaf.data)});
    }
  }
  return carried;
}

std::optional<ExecutionLevel> program_execution_level(const ResourceNode& root) {
  const ResourceNode* manifests = type_node(root, win::kManifestType);
  if (manifests == nullptr) return std::nullopt;
  std::optional<ExecutionLevel> highest;
  for (const ResourceNode& name : manifests->children) {
    // Other manifests (a library's isolation manifest, say) never raise the program, so
    // they must not raise the output.
    if (!is_program_manifest(name)) continue;
    for (const ResourceLeaf& leaf : name.leaves) {
      std::optional<ExecutionLevel> level = with_context<WindowsFormatError>(
          label("manifest", name, leaf), [&] { return requested_execution_level(leaf.data); });
      // Relies on ExecutionLevel's values rising with the rights asked for. A leaf without a level
      // leaves `highest` as it is; asInvoker in one language and requireAdministrator in another
      // give requireAdministrator.
      if (level && (!highest || *level > *highest)) highest = level;
    }
  }
  return highest;
}

std::vector<CarriedResource> manifests_asking_for(const ResourceNode& stub_root, ExecutionLevel level) {
  static const ResourceNode kNoManifests;
  const ResourceNode* manifests = type_node(stub_root, win::kManifestType);
  std::vector<CarriedResource> carried;
  bool changed = false, has_program_manifest = false;
  for (const ResourceNode& name : (manifests ? *manifests : kNoManifests).children) {
    for (const ResourceLeaf& leaf : name.leaves) {
      // Every manifest is copied, even one that stays as it is: the list replaces all of the
      // stub's manifests, so one left out would be lost.
      carried.push_back({win::kManifestType, name.name, leaf.language, leaf.code_page, std::string(leaf.data)});
      if (!is_program_manifest(name)) continue;
      has_program_manifest = true;
      std::string context = label("manifest", name, leaf) + " cannot ask for " + std::string(execution_level_name(level));
      with_context<WindowsFormatError>(context, [&] {
        // No level counts as asInvoker. If the stub's manifest has none and a higher one is
        // wanted, with_execution_level throws, as it has no value to replace.
        if (requested_execution_level(leaf.data).value_or(ExecutionLevel::kAsInvoker) != level) {
          carried.back().data = with_execution_level(leaf.data, level);
          changed = true;
        }
      });
    }
  }
  if (!has_program_manifest && level != ExecutionLevel::kAsInvoker) {
    throw WindowsFormatError("no manifest (RT_MANIFEST 1) that could ask for " + std::string(execution_level_name(level)));
  }
  if (!changed) return {};
  return carried;
}

IdentitySummary summarize_identity(const ResourceNode& root) {
  IdentitySummary summary;
  summary.icon_groups = leaf_count(type_node(root, win::kIconGroupType));
  summary.icon_images = leaf_count(type_node(root, win::kIconType));
  // Reads every version resource, so damage in a later one throws even though only the first is
  // shown.
  std::vector<CarriedResource> versions = program_version(root);
  if (!versions.empty()) {
    VersionInfo info = read_version_info(versions.front().data);
    summary.has_version = true;
    summary.product_name = info.string(u"ProductName");
    summary.file_version = info.string(u"FileVersion");
  }
  summary.level = program_execution_level(root).value_or(ExecutionLevel::kAsInvoker);
  return summary;
}

std::vector<ResourceEntry> entries_of(const std::vector<CarriedResource>& resources) {
  std::vector<ResourceEntry> entries;
  for (const CarriedResource& resource : resources) {
    entries.push_back({resource.type, resource.name, resource.language, resource.code_page, resource.data});
  }
  return entries;
}

}  // namespace onefile
