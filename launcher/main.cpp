#include <windows.h>

#include "base/system_libraries.h"
#include "format/build_settings.h"
#include "format/target_spec_record.h"
#include "launcher/main_sequence.h"
#include "unpacking/unpack.h"

// bench/ builds launchers with other writer counts, to measure them beside this one.
#ifndef ONEFILE_UNPACK_WRITERS
#define ONEFILE_UNPACK_WRITERS onefile::kUnpackWritersByFiles
#endif

namespace onefile {
namespace {

wchar_t target_spec[kTargetSpecUnits];
BuildSettings settings;

// The packer rewrites the record after the build, so its text is read from the image
// unit by unit, never taken from what the compiler saw; then the build settings after
// the text's NUL, when the packer wrote them.
void read_stamped_record() {
  const volatile wchar_t* stamped = kTargetSpecRecord.text;
  size_t at = 0;
  for (; at + 1 < kTargetSpecUnits && (target_spec[at] = stamped[at]) != L'\0'; ++at) {
  }
  const volatile wchar_t* after_spec = stamped + at + 1;
  read_build_settings([&](size_t unit) { return static_cast<uint16_t>(after_spec[unit]); }, kTargetSpecUnits - (at + 1),
                      settings);
}

}  // namespace
}  // namespace onefile

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything can load a library: none may come from the launcher's own folder.
  onefile::restrict_library_search();
  onefile::read_stamped_record();
  return onefile::run_launcher(onefile::target_spec, onefile::settings, ONEFILE_UNPACK_WRITERS);
}
