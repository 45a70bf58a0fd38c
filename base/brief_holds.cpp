#include "base/brief_holds.h"

#include <cstdlib>

namespace onefile {

DWORD hold_waited_ms;

namespace {

// One call's waiting: when its first attempt failed, and the next pause before its
// random part.
struct HoldWait {
  bool waiting = false;
  ULONGLONG started = 0;
  DWORD step_ms = kFirstHoldPauseMs;
};

// The runtime's random numbers are per thread, so each writer thread seeds its own, with
// its thread id in the seed: threads that start in the same tick pause apart.
DWORD random_below(DWORD limit) {
  static thread_local bool seeded = false;
  if (!seeded) {
    srand(GetCurrentProcessId() ^ GetCurrentThreadId() * 2654435761u ^ GetTickCount());
    seeded = true;
  }
  return static_cast<DWORD>(rand()) % limit;
}

// The run's waiting so far: other writer threads add to it while this one reads.
DWORD run_waited_ms() {
  return static_cast<DWORD>(InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&hold_waited_ms), 0, 0));
}

// Pauses before the next attempt; false, without a pause, once the call's bound or the
// run's has passed. A call's bound runs on the clock from its first failure, attempts
// included; the run counts its pauses, since the attempts between them take next to nothing.
bool pause_before_retry(HoldWait& wait) {
  ULONGLONG now = GetTickCount64();
  if (!wait.waiting) {
    wait.waiting = true;
    wait.started = now;
  }
  ULONGLONG call_waited = now - wait.started;
  DWORD run_waited = run_waited_ms();
  if (call_waited >= kHoldWaitPerCallMs || run_waited >= kHoldWaitPerRunMs) return false;
  DWORD left = static_cast<DWORD>(kHoldWaitPerCallMs - call_waited);
  if (kHoldWaitPerRunMs - run_waited < left) left = kHoldWaitPerRunMs - run_waited;
  DWORD pause = wait.step_ms + random_below(wait.step_ms);
  if (pause > left) pause = left;
  Sleep(pause);
  // Writer threads pause at the same time; the run's bound counts all of their pauses.
  InterlockedExchangeAdd(reinterpret_cast<volatile LONG*>(&hold_waited_ms), static_cast<LONG>(pause));
  if (wait.step_ms < kLongestHoldPauseMs) wait.step_ms *= 2;
  return true;
}

// Access denied is what a scanner's hold can look like, but also what CREATE_ALWAYS
// always gives for a read-only, hidden or system file and for a directory: those fail
// at once, as does a path where nothing stands.
bool is_brief_hold(const wchar_t* path, DWORD error) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  DWORD attributes = GetFileAttributesW(path);
  constexpr DWORD kRefusedForGood =
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & kRefusedForGood) == 0;
}

}  // namespace

HANDLE open_for_writing(const wchar_t* path) {
  HoldWait wait;
  for (;;) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    DWORD error = GetLastError();
    if (!is_brief_hold(path, error) || !pause_before_retry(wait)) {
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
  }
}

BOOL create_process(const wchar_t* application, wchar_t* command_line, SECURITY_ATTRIBUTES* process_attributes,
                    SECURITY_ATTRIBUTES* thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                    void* environment, const wchar_t* current_directory, STARTUPINFOW* startup,
                    PROCESS_INFORMATION* created) {
  HoldWait wait;
  for (;;) {
    if (CreateProcessW(application, command_line, process_attributes, thread_attributes, inherit_handles,
                       creation_flags, environment, current_directory, startup, created)) {
      return TRUE;
    }
    DWORD error = GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_INTERNAL_ERROR) || !pause_before_retry(wait)) {
      SetLastError(error);
      return FALSE;
    }
  }
}

}  // namespace onefile
