#include "base/process_state.h"

namespace onefile {

wchar_t** runtime_argv;
bool elevated_launcher;
wchar_t target_directory[kPathBufferUnits];

const unsigned char* payload;
uint64_t payload_bytes;
const unsigned char* payload_cursor;

wchar_t name_buffer[kNameBufferUnits];
wchar_t full_path[kPathBufferUnits];
wchar_t child_executable[kPathBufferUnits];

HANDLE child_process;
// Statically initialised, so the console control handler can take it at any moment.
SRWLOCK child_lock = SRWLOCK_INIT;

}  // namespace onefile
