// Which names the packer may give an entry: names the launcher accepts and Windows can
// create as files. The launcher's own rule (format/entry_name.h) keeps names inside the
// target directory; this adds what Windows itself refuses.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace onefile {

/// The components of `name` between its "\" units, empty ones included.
std::vector<std::u16string> name_components(const std::u16string& name);

/// Why one path component cannot be a Windows file name, or nullopt when it can: empty,
/// "." or "..", a unit below 32 or one of <>:"/\|?*, a trailing dot or space, or a
/// device name (see is_device_name).
std::optional<std::string> component_problem(const std::u16string& component);

/// Why `name` ("\" between components) cannot be an entry name, or nullopt when it can:
/// longer than 1023 UTF-16 units, refused by the launcher's rule, or a component that
/// component_problem refuses.
std::optional<std::string> entry_name_problem(const std::u16string& name);

/// The name with a-z as A-Z: two names that differ only there are one file on Windows.
/// (Windows folds other letters too; the packer checks ASCII letters only.)
std::u16string fold_ascii_case(std::u16string name);

}  // namespace onefile
