/*
 * Gathers the resources that replace the stub's: icons first, then version information, then
 * manifests. The main program's resource tree gives the icons, the version information and the
 * level, and the level must be known before the stub's manifests are made to ask for it. With
 * copy_identity off, only manifests can be carried. Each file is handled in a context that names
 * it in errors.
 */
#include "packer/identity/output_identity.h"

#include "packer/common/whole_file.h"
#include "packer/common/pack_error.h"
#include "packer/pe/pe_image.h"

namespace onefile {
namespace {

ResourceNode resource_tree(std::string_view image) { return read_resource_tree(image, read_layout(image)); }

}  // namespace

OutputIdentity output_identity(const IdentityChoice& choice, const std::filesystem::path& main_program,
                                             std::string_view stub, const std::filesystem::path& stub_path) {
  std::string program = read_whole_file(main_program, "main program");
  OutputIdentity identity;
  std::vector<CarriedResource>& carried = identity.resources;
  with_context<PackError>(named_file(main_program, "main program"), [&] {
    ResourceNode root = resource_tree(program);
    if (choice.copy_identity && !choice.icon_file) carried = program_icons(root);
    if (choice.copy_identity) {
      std::vector<CarriedResource> version = program_version(root);
      carried.insert(carried.end(), version.begin(), version.end());
    }
    identity.level = program_execution_level(root).value_or(ExecutionLevel::kAsInvoker);
    std::vector<CarriedResource> manifests =
        with_context<PackError>(named_file(stub_path, "stub"),
                                [&] { return manifests_asking_for(resource_tree(stub), identity.level); });
    carried.insert(carried.end(), manifests.begin(), manifests.end());
  });
  // Done outside the main program's context, so a damaged .ico is reported under its own name;
  // inserting at the front keeps icons first.
  if (choice.copy_identity && choice.icon_file) {
    std::string file = read_whole_file(*choice.icon_file, "icon file");
    std::vector<CarriedResource> icons =
        with_context<PackError>(named_file(*choice.icon_file, "icon file"), [&] { return icon_file_icons(file); });
    carried.insert(carried.begin(), icons.begin(), icons.end());
  }
  return identity;
}

}  // namespace onefile
