/*
 * Answers GetModuleFileNameW through a patched import, with the path and the call count in
 * file-level variables. The import stays patched after the first answer is set; later ones only
 * change the path.
 */
#include "tests/support/module_path_answer.h"

#include <windows.h>

#include <algorithm>

#include "tests/support/import_replacement.h"

namespace onefile::test {
namespace {

std::wstring answer;
int calls;
bool replaced;

DWORD WINAPI module_file_name(HMODULE, LPWSTR buffer, DWORD capacity) {
  ++calls;
  if (answer.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // One unit is kept for the NUL: a 12-unit path with capacity 10 copies 9 units and returns 10.
  size_t copied = std::min<size_t>(answer.size(), capacity - 1);
  answer.copy(buffer, copied);
  buffer[copied] = L'\0';
  if (copied < answer.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return capacity;
  }
  return static_cast<DWORD>(copied);
}

}  // namespace

void answer_module_path(const std::wstring& path) {
  if (!replaced) {
    replace_import("KERNEL32.dll", "GetModuleFileNameW", reinterpret_cast<void*>(&module_file_name));
    replaced = true;
  }
  answer = path;
}

int module_path_calls() { return calls; }

std::wstring module_path_of(size_t units) {
  const std::wstring folder = L"C:\\onefile-missing-folder\\";
  // The folder takes 26 units and ".exe" 4, so 32 units leave two m's.
  return folder + std::wstring(units - folder.size() - 4, L'm') + L".exe";
}

}  // namespace onefile::test
