/*
 * Gives storage to the globals that the launcher's stages hand data through; being static, they
 * start zeroed, so pointers are null until a stage sets them.
 */
#include "launcher/process_state.h"

#include "payload/decoder_state.h"

namespace onefile {

wchar_t** runtime_argv;
wchar_t target_directory[kPathBufferUnits];

const unsigned char* payload;
uint64_t payload_bytes;
const unsigned char* payload_cursor;

// Both stay null when a usable entry index finds the files in place; otherwise start_decoding sets
// them, and run_launcher frees them before the child starts.
unsigned char* decode_buffer;
ZSTD_DStream* decoder;
ZSTD_inBuffer decoder_input;
ZSTD_outBuffer decoder_output;
bool decode_buffer_filled;

wchar_t name_buffer[kNameBufferUnits];
wchar_t full_path[kPathBufferUnits];
wchar_t child_executable[kPathBufferUnits];
unsigned char write_chunk[kWriteChunkBytes];

wchar_t* known_directories[kKnownDirectoryLimit];
size_t known_directory_count;

wchar_t command_line[kCommandLineUnits];
wchar_t module_path[kPathBufferUnits];
wchar_t executable_path[kExecutablePathUnits];
wchar_t directory_buffer[kExecutablePathUnits];

HANDLE child_process;
// Statically initialised, so the console control handler can take it at any moment.
SRWLOCK child_lock = SRWLOCK_INIT;

}  // namespace onefile
