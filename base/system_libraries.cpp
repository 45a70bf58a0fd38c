#include "base/system_libraries.h"

#include <windows.h>

#include <cwchar>

namespace onefile {
namespace {

using SetDefaultDllDirectoriesCall = BOOL(WINAPI*)(DWORD);

constexpr size_t kLibraryPathUnits = MAX_PATH;

// Resolved by name, not imported: a launcher that imported it would not start at all on
// a system without it.
SetDefaultDllDirectoriesCall set_default_dll_directories() {
  return reinterpret_cast<SetDefaultDllDirectoriesCall>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
}

// Where the search flags are unknown, LoadLibraryExW refuses them: the library is named by
// its full path in the system folder instead, and its own imports are then looked for
// in that folder before any other.
HMODULE load_from_system_folder(const wchar_t* library) {
  if (set_default_dll_directories() != nullptr) {
    return LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  wchar_t path[kLibraryPathUnits];
  UINT length = GetSystemDirectoryW(path, kLibraryPathUnits);
  if (length == 0 || length + 1 + wcslen(library) >= kLibraryPathUnits) return nullptr;
  path[length] = L'\\';
  wcscpy(path + length + 1, library);
  return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

void restrict_library_search() {
  if (SetDefaultDllDirectoriesCall restrict = set_default_dll_directories()) {
    restrict(LOAD_LIBRARY_SEARCH_SYSTEM32);
  } else {
    SetDllDirectoryW(L"");
  }
}

void* find_system_function(const wchar_t* library, const char* name) {
  HMODULE module = load_from_system_folder(library);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}

}  // namespace onefile
