// Running the unpacked program, and standing between it and the console.
#pragma once

#include <windows.h>

namespace onefile {

/// How long a running child gets to end by itself after a console control event.
constexpr DWORD kGracePeriodMs = 5000;

/// Start-up information that hands a new process this process's standard handles, as the
/// child gets them.
inline STARTUPINFOW inherited_std_handles() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  return startup;
}

/// Tells the child where it came from, starts the child executable with the launcher's
/// arguments and standard handles, calls `while_child_runs` (when not nullptr) once it
/// runs, waits for it and returns its exit code (1 when it cannot be read). A child that
/// cannot be created ends the run with the launch message.
DWORD launch_child(void (*while_child_runs)());

/// Gives a recorded child the grace period to end, then terminates it with exit code 0.
/// Does nothing while no child is recorded. Never closes the handle.
void stop_child();

/// Acts on Ctrl+C, Ctrl+Break, close, log-off and shut-down only; always returns FALSE,
/// so the system's default handling ends the launcher afterwards.
BOOL WINAPI console_ctrl_handler(DWORD control_type);

}  // namespace onefile
