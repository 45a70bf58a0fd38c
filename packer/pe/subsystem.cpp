/*
 * Reads and rewrites the 16-bit Subsystem field of a PE image held in memory. stamp_subsystem
 * finds the field through the parsed layout, picks a value from the choice and stores it in place,
 * so the image keeps its size. The main program's file is read only when the choice is to follow
 * it.
 */
#include "packer/pe/subsystem.h"

#include "packer/common/whole_file.h"
#include "packer/common/pack_error.h"
#include "packer/pe/pe_image.h"

namespace onefile {
namespace {

uint16_t main_program_subsystem(const std::filesystem::path& main_program, uint16_t stub_subsystem) {
  uint16_t subsystem = with_context<PackError>(named_file(main_program, "main program"), [&] {
    return read_subsystem(read_file_head(main_program, win::kProgramSniffBytes, "main program"));
  });
  // A value other than console or GUI falls back to the stub's own, so following the main program
  // cannot introduce a third kind.
  return subsystem == win::kSubsystemWindowsCui || subsystem == win::kSubsystemWindowsGui ? subsystem : stub_subsystem;
}

}  // namespace

void stamp_subsystem(std::string& stub, SubsystemChoice choice, const std::filesystem::path& main_program) {
  uint64_t field = read_layout(stub).optional_field(offsetof(win::OptionalHeaderStart, subsystem));
  uint16_t subsystem = get16(stub, field);
  switch (choice) {
    case SubsystemChoice::follow_main:
      subsystem = main_program_subsystem(main_program, subsystem);
      break;
    case SubsystemChoice::console:
      subsystem = win::kSubsystemWindowsCui;
      break;
    case SubsystemChoice::windows:
      subsystem = win::kSubsystemWindowsGui;
      break;
  }
  // Writing back is harmless when the choice kept the old value, as the same two bytes are stored
  // again.
  put16(stub, field, subsystem);
}

std::string subsystem_name(std::string_view image) {
  uint16_t subsystem = read_subsystem(image);
  if (subsystem == win::kSubsystemWindowsGui) return "windows";
  if (subsystem == win::kSubsystemWindowsCui) return "console";
  return std::to_string(subsystem);
}

}  // namespace onefile
