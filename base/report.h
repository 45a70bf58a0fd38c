// How a run ends when something fails. None of these returns. Each message goes to its
// stream, and into the error box where nobody would read it there (base/message_output.h).
// Each first waits for the calling thread's turn to fail, when a part above has registered
// one: while the writer threads of a first start are at work, that is once every entry
// before the failing one is written, so that the earliest failure in payload order is the
// one shown, and the only one (unpacking/unpack_pipeline.h).
#pragma once

#include <windows.h>

namespace onefile {

/// Writes the message and a newline to standard output; exit status 2.
[[noreturn]] void report_error(const char* message);

/// Writes "message ([Error code] system text)" to standard error; exit status 2. The
/// caller passes GetLastError() taken right after the failing call.
[[noreturn]] void report_system_error(const char* message, DWORD code);

/// Names the current entry's full path as a file that cannot be opened for writing;
/// standard error, exit status 2.
[[noreturn]] void report_open_error();

/// The same message naming `path`: a directory the launcher will not unpack into.
[[noreturn]] void report_open_error(const wchar_t* path);

/// Names the spec (the template, not a partial expansion) on standard error, then
/// makes the abnormal stop.
[[noreturn]] void report_spec_error(const wchar_t* spec);

/// Ends the run at once with kAbnormalStopStatus: nothing further runs, no child starts,
/// nothing written is removed.
[[noreturn]] void abnormal_stop();

/// Makes every reporting operation call `await_turn` before it shows anything. Set before
/// the threads that may report start; null (the default) reports at once.
void set_failure_turn(void (*await_turn)());

constexpr int kReportedFailureStatus = 2;
constexpr int kAbnormalStopStatus = 3;

}  // namespace onefile
