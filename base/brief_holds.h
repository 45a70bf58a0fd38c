// Waiting out another program's brief hold on a file the launcher has to write or start:
// an antivirus scanning a file that was just written, a search indexer, a backup agent,
// a temp cleaner going through the folder. Such a hold makes the open for writing or the
// child's start fail for a moment; both calls try again, backing off, within a bound per
// call and a bound per run, and then fail exactly as they would have at once.
#pragma once

#include <windows.h>

namespace onefile {

/// One call waits at most this long: a scanner's look at a fresh file takes a few
/// hundred milliseconds, and one retry is usually enough (docs/design.md: Files that another program holds for a moment).
constexpr DWORD kHoldWaitPerCallMs = 2000;
/// All calls of a run together wait at most this long, so that a folder of many held
/// files costs a user seconds, not minutes, before the failure is shown.
constexpr DWORD kHoldWaitPerRunMs = 10000;
/// The first pause; each later one doubles, up to the longest, and then adds a random
/// part of up to its own length, so that launchers started together do not retry in step.
constexpr DWORD kFirstHoldPauseMs = 1;
constexpr DWORD kLongestHoldPauseMs = 256;

/// How long the calls of this run have paused so far; 0 when the run starts.
extern DWORD hold_waited_ms;

/// Opens `path` for writing as the unpacking does (GENERIC_WRITE, FILE_SHARE_WRITE,
/// CREATE_ALWAYS). Retried while it fails with a sharing or lock violation, or with access
/// denied on an existing file that is neither read-only, hidden, system nor a directory.
/// INVALID_HANDLE_VALUE, with the last attempt's error code, when the bound has passed or
/// at once for any other failure.
HANDLE open_for_writing(const wchar_t* path);

/// CreateProcessW with the same arguments, retried while it fails with a sharing
/// violation (the program file was just written and someone is looking at it) or with
/// ERROR_INTERNAL_ERROR, which Wine gives for about one start in 400 that succeeds moments
/// later (the new process ended before its program ran). FALSE, with the last attempt's
/// error code, when the bound has passed or at once for any other failure.
BOOL create_process(const wchar_t* application, wchar_t* command_line, SECURITY_ATTRIBUTES* process_attributes,
                    SECURITY_ATTRIBUTES* thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                    void* environment, const wchar_t* current_directory, STARTUPINFOW* startup,
                    PROCESS_INFORMATION* created);

}  // namespace onefile
