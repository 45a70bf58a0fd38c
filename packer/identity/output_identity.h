// What a packed executable carries besides the payload and the stub's own resources: the
// main program's icon and version information (or an .ico file's icon, or neither), and a
// manifest that asks for the execution level the main program asks for.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "packer/identity/program_identity.h"

namespace onefile {

struct IdentityChoice {
  bool copy_identity = true;                       // the icon and version information
  std::optional<std::filesystem::path> icon_file;  // an .ico whose images are the icon instead
};

/// Reads the main program (every resource of it with the tree reader's checks), the .ico
/// file when one is chosen and the stub's manifest, and returns the resources that replace
/// the stub's of their types. The execution level follows the main program whatever the
/// choice. Throws PackError naming the file and the fault.
std::vector<CarriedResource> output_identity(const IdentityChoice& choice, const std::filesystem::path& main_program,
                                             std::string_view stub, const std::filesystem::path& stub_path);

}  // namespace onefile
