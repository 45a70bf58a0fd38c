#include "base/report.h"

#include <cstdio>
#include <cstdlib>

#include "base/message_output.h"
#include "base/messages.h"
#include "base/process_state.h"

namespace onefile {
namespace {

void (*failure_turn)() = nullptr;

void wait_for_failure_turn() {
  if (failure_turn != nullptr) failure_turn();
}

// The language of the system's text for an error code: US English.
constexpr DWORD kSystemTextLanguage = 1033;

// Stands in for the system's text when FormatMessageA has none for the code.
constexpr char kNoSystemText[] = "no system text for this code";

// The message being reported, and the path in it; only the thread whose turn it is to
// fail writes them.
char message_text[kMessageTextBytes];
char narrow_path[3 * kPathBufferUnits];

// Composes the message with snprintf's `format` and writes it to the stream.
template <typename... Values>
void output(DWORD stream_id, const char* format, Values... values) {
  int length = snprintf(message_text, sizeof message_text, format, values...);
  size_t bytes = length < 0 ? 0 : static_cast<size_t>(length);
  output_message(stream_id, message_text, bytes < sizeof message_text ? bytes : sizeof message_text - 1);
}

// Paths are shown as UTF-8, so no character of a file name is lost or cuts the message
// short; a lone surrogate shows as U+FFFD.
[[noreturn]] void report_with_path(const char* format, const wchar_t* text, int status) {
  wait_for_failure_turn();
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow_path, sizeof narrow_path, nullptr, nullptr) == 0) {
    narrow_path[0] = '\0';
  }
  output(STD_ERROR_HANDLE, format, narrow_path);
  if (status == kAbnormalStopStatus) abnormal_stop();
  exit(status);
}

}  // namespace

void set_failure_turn(void (*await_turn)()) { failure_turn = await_turn; }

void report_error(const char* message) {
  wait_for_failure_turn();
  output(STD_OUTPUT_HANDLE, "%s\n", message);
  exit(kReportedFailureStatus);
}

void report_system_error(const char* message, DWORD code) {
  wait_for_failure_turn();
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                 nullptr, code, kSystemTextLanguage, reinterpret_cast<char*>(&text), 0, nullptr);
  output(STD_ERROR_HANDLE, "%s ([Error %ld] %s)\n", message, static_cast<long>(code),
         text != nullptr ? text : kNoSystemText);
  exit(kReportedFailureStatus);
}

void report_open_error() { report_open_error(full_path); }

void report_open_error(const wchar_t* path) { report_with_path(kOpenErrorFormat, path, kReportedFailureStatus); }

void report_spec_error(const wchar_t* spec) { report_with_path(kSpecErrorFormat, spec, kAbnormalStopStatus); }

void abnormal_stop() {
  wait_for_failure_turn();
  // TerminateProcess ends every thread at once and runs no exit handlers, so nothing
  // of the run goes on; it raises no crash dialog and reports nothing to the system.
  TerminateProcess(GetCurrentProcess(), kAbnormalStopStatus);
  ExitProcess(kAbnormalStopStatus);
}

}  // namespace onefile
