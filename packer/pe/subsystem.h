// Which subsystem the packed program is marked with. Windows gives a console-subsystem
// program a console, its caller's when it has one, and a terminal waits for it; a
// GUI-subsystem program gets none, and a terminal returns at once. The launcher works
// either way, so it takes the main program's subsystem.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace onefile {

enum class SubsystemChoice { follow_main, console, windows };

/// Sets the Subsystem field of `stub` to the one chosen. follow_main takes the main
/// program's when it is a console or a GUI program and keeps the stub's for any other,
/// which the launcher could not start anyway. Leaves the checksum to the resource writer,
/// which recomputes it. Throws PackError naming the main program when its headers are
/// damaged, and WindowsFormatError when the stub is no PE image.
void stamp_subsystem(std::string& stub, SubsystemChoice choice, const std::filesystem::path& main_program);

/// The image's subsystem as `list` shows it: "windows", "console", or the field's number.
/// Throws WindowsFormatError when the image is no PE image.
std::string subsystem_name(std::string_view image);

}  // namespace onefile
