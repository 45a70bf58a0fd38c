// One run of the launcher, from the target directory to the child's exit code.
#pragma once

#include <cstddef>

#include "format/build_settings.h"

namespace onefile {

/// Unpacks the payload into the folder `target_spec` names, with `writers` writer threads
/// where files must be written (kUnpackWritersByFiles: as many as those files call for),
/// and runs its first entry; `settings` are the image's build settings (the keep period
/// for the folders of old builds, whether a failure nobody would see shows the error
/// box). Returns the child's exit code; every failure ends the process instead.
int run_launcher(const wchar_t* target_spec, const BuildSettings& settings, size_t writers);

/// Whether a launcher with these build settings is an elevated launcher
/// (base/process_state.h): its main program asks for elevation, and its token is elevated.
bool is_elevated_launcher(const BuildSettings& settings);

}  // namespace onefile
