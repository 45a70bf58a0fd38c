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

/// What the output carries of its main program.
struct OutputIdentity {
  std::vector<CarriedResource> resources;  // its icon, version information and manifest
  ExecutionLevel level = ExecutionLevel::kAsInvoker;  // what the main program's manifest asks for
};

struct IdentityChoice {
  bool copy_identity = true;                       // the icon and version information
  std::optional<std::filesystem::path> icon_file;  // an .ico whose images are the icon instead
};

/// Reads the main program (every resource of it with the tree reader's checks), the .ico
/// file when one is chosen and the stub's manifest, and returns the resources that replace
/// the stub's of their types, with the level the main program asks for. The execution
/// level follows the main program whatever the choice. Throws PackError naming the file
/// and the fault.
OutputIdentity output_identity(const IdentityChoice& choice, const std::filesystem::path& main_program,
                                             std::string_view stub, const std::filesystem::path& stub_path);

}  // namespace onefile
