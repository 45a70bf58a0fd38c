// Everything a run keeps for its whole life: fixed buffers and values, each written by one
// stage and read by the next. Only child_process is shared with the console control
// handler, under child_lock; everything else belongs to the main thread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "format/path_spec_rules.h"
#include "format/payload_format.h"

namespace onefile {

/// The runtime's wide argument vector, taken at start-up; its first element is the name
/// the launcher was invoked by.
extern wchar_t** runtime_argv;

/// Whether this is an elevated launcher: its build settings carry its main program's
/// request for elevation, and its token is elevated. Such a launcher expands {TEMP} to
/// the system's temporary folder, makes every folder owned by Administrators, and trusts
/// no folder that its user's unelevated programs could change. Set before the target
/// spec is expanded.
extern bool elevated_launcher;

/// The expanded target-directory spec: every entry's full path starts with it.
extern wchar_t target_directory[kPathBufferUnits];

/// The locked payload resource, read in place for the whole run.
extern const unsigned char* payload;
extern uint64_t payload_bytes;
extern const unsigned char* payload_cursor;

/// The stream reader's state is in unpacking/decoder_state.h, the known-directory list in
/// unpacking/directories.h, the launcher's own path in paths/executable_path.h.

/// The entry being unpacked, and the first entry's path, which becomes the child.
extern wchar_t name_buffer[kNameBufferUnits];
extern wchar_t full_path[kPathBufferUnits];
extern wchar_t child_executable[kPathBufferUnits];

/// The running child's process handle, or nullptr; guarded by child_lock.
extern HANDLE child_process;
extern SRWLOCK child_lock;

}  // namespace onefile
