#include <windows.h>

#include "format/target_spec_record.h"
#include "launcher/main_sequence.h"
#include "unpacking/unpack.h"
#include "old_builds/old_builds.h"

// bench/ builds launchers with other writer counts, to measure them beside this one.
#ifndef ONEFILE_UNPACK_WRITERS
#define ONEFILE_UNPACK_WRITERS onefile::kUnpackWritersByFiles
#endif

namespace onefile {
namespace {

wchar_t target_spec[kTargetSpecUnits];
int keep_unused_days = kNoKeepStamp;

// The packer rewrites the record after the build, so its text is read from the image
// unit by unit, never taken from what the compiler saw; then the keep stamp after the
// text's NUL, when the packer wrote one.
const wchar_t* stamped_target_spec() {
  const volatile wchar_t* stamped = kTargetSpecRecord.text;
  size_t at = 0;
  for (; at + 1 < kTargetSpecUnits && (target_spec[at] = stamped[at]) != L'\0'; ++at) {
  }
  if (at + kKeepStampUnits < kTargetSpecUnits && stamped[at + 1] == kBuildFolderTag) keep_unused_days = stamped[at + 2];
  return target_spec;
}

}  // namespace
}  // namespace onefile

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Read first: the keep stamp is known once the spec has been read.
  const wchar_t* target_spec = onefile::stamped_target_spec();
  return onefile::run_launcher(target_spec, onefile::keep_unused_days, ONEFILE_UNPACK_WRITERS);
}
