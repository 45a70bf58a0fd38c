/*
 * Starts the child and shares its process handle with the console handler's thread through
 * child_process, which child_lock guards. launch_child records the handle, waits for the child,
 * then reads the exit code, closes the handle and empties the slot. stop_child uses the handle
 * only under the lock and while the slot is filled, so it never touches a closed one.
 */
#include "child/child_process.h"

#include <cstdio>
#include <cwchar>

#include "child/command_line.h"
#include "base/bounded_copy.h"
#include "base/brief_holds.h"
#include "base/messages.h"
#include "base/process_state.h"
#include "base/report.h"
#include "paths/environment.h"
#include "paths/executable_path.h"

namespace onefile {
namespace {

constexpr size_t kParentIdUnits = 128;

// The launcher's directory, as MORVIK_ONEFILE_DIRECTORY gives it to the child.
wchar_t directory_buffer[kExecutablePathUnits];

void export_parent_id() {
  char narrow[kParentIdUnits];
  snprintf(narrow, sizeof narrow, "%ld", static_cast<long>(GetCurrentProcessId()));
  wchar_t wide[kParentIdUnits];
  WideBuffer parent_id = empty_buffer(wide, kParentIdUnits);
  widen_append(parent_id, narrow);
  write_env(kParentIdVariable, wide);
}

// The directory has no trailing separator: a launcher at C:\x.exe gives "C:".
void export_directory() {
  bounded_copy(directory_buffer, kExecutablePathUnits, get_executable_path());
  if (wchar_t* last = wcsrchr(directory_buffer, L'\\')) *last = L'\0';
  write_env(kDirectoryVariable, directory_buffer);
}

}  // namespace

DWORD launch_child(void (*while_child_runs)()) {
  // The three variables must be set before create_process: its null environment argument gives the
  // child a copy of this process's environment at that moment.
  export_parent_id();
  export_directory();
  write_env(kOriginalArgv0Variable, runtime_argv[0]);

  STARTUPINFOW startup = inherited_std_handles();
  wchar_t* line = build_child_command_line();
  PROCESS_INFORMATION created{};
  // TRUE lets the child inherit handles, which the standard handles in startup need.
  if (!create_process(child_executable, line, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                      &startup, &created)) {
    // This ends the run, so the handles below are valid.
    report_system_error(kLaunchError, GetLastError());
  }
  CloseHandle(created.hThread);
  AcquireSRWLockExclusive(&child_lock);
  child_process = created.hProcess;
  ReleaseSRWLockExclusive(&child_lock);
  if (while_child_runs != nullptr) while_child_runs();

  // Without the lock, so a console event can reach the child while it runs.
  WaitForSingleObject(created.hProcess, INFINITE);

  // Waits for a stop_child in progress, so the handle is not closed under it.
  AcquireSRWLockExclusive(&child_lock);
  DWORD exit_code;
  if (!GetExitCodeProcess(child_process, &exit_code)) exit_code = 1;
  CloseHandle(child_process);
  child_process = nullptr;
  ReleaseSRWLockExclusive(&child_lock);
  return exit_code;
}

void stop_child() {
  AcquireSRWLockExclusive(&child_lock);
  // Holds the lock for up to 5000 ms. A child that exits with 42 after one second keeps 42; one
  // still running is terminated, and launch_child returns 0.
  if (child_process != nullptr && WaitForSingleObject(child_process, kGracePeriodMs) != WAIT_OBJECT_0) {
    TerminateProcess(child_process, 0);
  }
  ReleaseSRWLockExclusive(&child_lock);
}

BOOL WINAPI console_ctrl_handler(DWORD control_type) {
  switch (control_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      stop_child();
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace onefile
