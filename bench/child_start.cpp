/*
 * Starts the program with its own quoted path as the whole command line, then blocks until it
 * ends.
 */
#include "bench/child_start.h"

#include <windows.h>

#include "base/brief_holds.h"
#include "child/child_process.h"

namespace onefile::bench {

unsigned long run_child(const std::wstring& child) {
  STARTUPINFOW startup = inherited_std_handles();
  std::wstring line = L"\"" + child + L"\"";
  PROCESS_INFORMATION process{};
  if (!create_process(child.c_str(), line.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                      &startup, &process)) {
    return 1;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  // Stands for failure until the child's code replaces it; a child that itself exits with 1 gives
  // the same result.
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return code;
}

}  // namespace onefile::bench
