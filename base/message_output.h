// Where a report's message goes: to its standard stream, and into the error box
// (base/error_box.h) when nobody would read it there.
#pragma once

#include <windows.h>

#include <cstddef>

namespace onefile {

/// Writes the `bytes` bytes of UTF-8 at `message`, which ends with "\n", to the standard
/// stream `stream_id` (STD_OUTPUT_HANDLE or STD_ERROR_HANDLE) in one write, each "\n" as
/// "\r\n" as the C runtime's text mode writes it. Then shows the message, without its
/// final "\n", in the error box when it is lost: the stream has no handle; its handle is
/// stale (a value passed but never inherited, or closed); the write fails or falls short
/// (a pipe whose reader is gone); or the stream is a console that only this process is
/// attached to, which closes with all it shows as the launcher ends (a console program
/// started from Explorer). At most kMessageTextBytes bytes.
void output_message(DWORD stream_id, const char* message, size_t bytes);

}  // namespace onefile
