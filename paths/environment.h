// Environment variables named by narrow ASCII text, with UTF-16 values.
#pragma once

#include "base/bounded_copy.h"

namespace onefile {

/// The variables the launcher owns. It sets the first three for the child; {PID} reads
/// the parent's id and {TIME} the start time, which it also sets when it is missing.
/// kNoErrorDialogVariable set to 1 keeps every failure's message off the screen, for tools,
/// scripts and tests that start a launcher with no standard handles (base/error_box.h).
constexpr const char* kParentIdVariable = "MORVIK_ONEFILE_PARENT";
constexpr const char* kDirectoryVariable = "MORVIK_ONEFILE_DIRECTORY";
constexpr const char* kOriginalArgv0Variable = "MORVIK_ORIGINAL_ARGV0";
constexpr const char* kStartTimeVariable = "MORVIK_ONEFILE_START";
constexpr const char* kNoErrorDialogVariable = "MORVIK_ONEFILE_NO_ERROR_DIALOG";

/// Widens narrow text byte by byte through the runtime's multibyte-to-wide conversion and
/// appends it; a byte that does not become exactly one wide character, or text that does
/// not fit, makes the abnormal stop.
void widen_append(WideBuffer& buffer, const char* narrow);

/// A new heap copy of the variable's value, owned by the caller; nullptr when the variable
/// is absent, empty, longer than 32767 characters, or the copy cannot be allocated.
wchar_t* read_env(const char* name);

/// Sets the variable in the launcher's own environment; a failure goes unnoticed.
void write_env(const char* name, const wchar_t* value);

}  // namespace onefile
