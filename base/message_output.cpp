#include "base/message_output.h"

#include "base/error_box.h"
#include "base/messages.h"

namespace onefile {
namespace {

// The message as the stream gets it: every "\n" may become two bytes.
char stream_text[2 * kMessageTextBytes];

// GetFileType gives FILE_TYPE_UNKNOWN with an error for a handle value that names
// nothing in this process, and with NO_ERROR for a device of no known type.
bool names_an_open_object(HANDLE stream) {
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  return GetFileType(stream) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// One write of the whole text, so that nothing else written to a shared stream comes
// between its parts.
bool written_whole(HANDLE stream, const char* message, size_t bytes) {
  size_t length = 0;
  for (size_t at = 0; at < bytes; ++at) {
    if (message[at] == '\n') stream_text[length++] = '\r';
    stream_text[length++] = message[at];
  }
  DWORD written = 0;
  return WriteFile(stream, stream_text, static_cast<DWORD>(length), &written, nullptr) && written == length;
}

// A terminal the user started the launcher from shares its console, and so does any
// program still running on it; a console that counts this process alone goes away with it.
bool console_of_its_own(HANDLE stream) {
  DWORD mode = 0;
  DWORD processes[2];
  return GetConsoleMode(stream, &mode) && GetConsoleProcessList(processes, 2) == 1;
}

}  // namespace

void output_message(DWORD stream_id, const char* message, size_t bytes) {
  if (bytes > kMessageTextBytes) bytes = kMessageTextBytes;
  HANDLE stream = GetStdHandle(stream_id);
  bool lost = !names_an_open_object(stream) || !written_whole(stream, message, bytes) || console_of_its_own(stream);
  if (lost) show_error_box(message, bytes > 0 && message[bytes - 1] == '\n' ? bytes - 1 : bytes);
}

}  // namespace onefile
