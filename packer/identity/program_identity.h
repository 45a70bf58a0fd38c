// What makes a packed executable look like its main program: the icon groups with the
// images they name and the version information, taken from the main program's resource
// tree (or the icon from an .ico file), and the execution level its manifests ask for,
// which the stub's manifest is made to ask for too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packer/identity/manifest_level.h"
#include "packer/pe/resource_tree.h"

namespace onefile {

/// A resource the output carries instead of the stub's resources of its type.
struct CarriedResource {
  uint16_t type = 0;
  ResourceName name;
  uint32_t language = 0, code_page = 0;
  std::string data;
};

/// The program's icon groups, every name and language, followed by the RT_ICON images
/// they name, numbered anew from 1 in the order the groups name them (each image once),
/// with the groups' entries rewritten to match. Empty when the program has no icon group.
/// Throws WindowsFormatError for a damaged group and for one naming an image the program
/// lacks.
std::vector<CarriedResource> program_icons(const ResourceNode& root);

/// The images of an .ico file as icon group 1 and images 1 to N in file order, in the
/// neutral language. Throws WindowsFormatError as read_icon_file does.
std::vector<CarriedResource> icon_file_icons(std::string_view file);

/// Every version resource of the program as it is, each read (read_version_info) first.
/// Throws WindowsFormatError for a damaged one.
std::vector<CarriedResource> program_version(const ResourceNode& root);

/// The highest level that the program's manifest 1 (any language), the one Windows reads
/// when it starts the program, asks for; nullopt when it asks for none. Throws
/// WindowsFormatError as requested_execution_level does.
std::optional<ExecutionLevel> program_execution_level(const ResourceNode& root);

/// The stub's manifests, with those that Windows reads when it starts the program
/// (RT_MANIFEST 1, every language) asking for `level`; empty when they ask for it
/// already, or ask for nothing and `level` is asInvoker, which is what nothing means.
/// Throws WindowsFormatError when the stub has no such manifest to ask for a higher
/// level, or one that cannot be changed (with_execution_level).
std::vector<CarriedResource> manifests_asking_for(const ResourceNode& stub_root, ExecutionLevel level);

/// What an executable shows of itself: its icons, the version strings Explorer shows, and
/// the execution level Windows starts it with.
struct IdentitySummary {
  size_t icon_groups = 0, icon_images = 0;
  bool has_version = false;
  std::u16string product_name, file_version;  // of the first version resource
  ExecutionLevel level = ExecutionLevel::kAsInvoker;  // what its RT_MANIFEST 1 asks for
};

/// The summary of the executable whose resource tree is `root`. Throws WindowsFormatError
/// for damaged version information or manifest.
IdentitySummary summarize_identity(const ResourceNode& root);

/// Views of `resources`, as the resource writer takes them.
std::vector<ResourceEntry> entries_of(const std::vector<CarriedResource>& resources);

}  // namespace onefile
