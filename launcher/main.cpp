#include <windows.h>

#include "format/target_spec_record.h"
#include "launcher/main_sequence.h"
#include "payload/unpack.h"

// bench/ builds launchers with other writer counts, to measure them beside this one.
#ifndef ONEFILE_UNPACK_WRITERS
#define ONEFILE_UNPACK_WRITERS onefile::kUnpackWriters
#endif

namespace onefile {
namespace {

wchar_t target_spec[kTargetSpecUnits];

// The packer rewrites the record after the build, so its text is read from the image
// unit by unit, never taken from what the compiler saw.
const wchar_t* stamped_target_spec() {
  const volatile wchar_t* stamped = kTargetSpecRecord.text;
  for (size_t at = 0; at + 1 < kTargetSpecUnits && (target_spec[at] = stamped[at]) != L'\0'; ++at) {
  }
  return target_spec;
}

}  // namespace
}  // namespace onefile

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return onefile::run_launcher(onefile::stamped_target_spec(), ONEFILE_UNPACK_WRITERS);
}
