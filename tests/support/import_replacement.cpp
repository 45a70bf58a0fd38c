/*
 * Redirects imported functions by overwriting their slots in the import address table of the
 * process's main executable, so calls made through another module's table are not affected.
 * Run-time lookups are caught by the same means: the GetProcAddress slot is pointed at a resolver
 * that looks in a map of prepared answers and passes other questions to the saved system function.
 * The map and the saved pointer are shared by the whole process.
 */
#include "tests/support/import_replacement.h"

#include <windows.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

namespace onefile::test {

void* replace_import(const char* dll, const char* function, void* replacement) {
  auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); library->Name != 0;
       ++library) {
    if (_stricmp(reinterpret_cast<char*>(base + library->Name), dll) != 0) continue;
    // The two arrays run in parallel. The loader has overwritten FirstThunk with addresses while
    // OriginalFirstThunk still leads to the names, so a name's index also finds its slot.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
    auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
      // An import by ordinal has no name record, so its value must not be followed as an address.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<char*>(by_name->Name), function) != 0) continue;
      DWORD protection;
      // The table may lie on a read-only page, where the write below would fault.
      VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, PAGE_READWRITE, &protection);
      void* original = reinterpret_cast<void*>(addresses->u1.Function);
      addresses->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, protection, &protection);
      return original;
    }
  }
  throw std::runtime_error(std::string("this program does not import ") + function + " from " + dll);
}

namespace {

std::map<std::string, void*> resolved_answers;
FARPROC(WINAPI* system_resolve)(HMODULE, LPCSTR);

// A name, not an ordinal: ordinals fit in the low 16 bits of the pointer.
bool is_name(LPCSTR function) { return (reinterpret_cast<ULONG_PTR>(function) >> 16) != 0; }

FARPROC WINAPI resolve(HMODULE module, LPCSTR function) {
  if (is_name(function)) {
    auto answer = resolved_answers.find(function);
    if (answer != resolved_answers.end()) {
      // Callers learn the reason for a null result from GetLastError.
      if (answer->second == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
      return reinterpret_cast<FARPROC>(answer->second);
    }
  }
  return system_resolve(module, function);
}

}  // namespace

void answer_resolved_function(const char* function, void* replacement) {
  // The import is patched once only: a second patch would return `resolve` as the original, and it
  // would then call itself without end.
  if (system_resolve == nullptr) {
    system_resolve = reinterpret_cast<decltype(system_resolve)>(
        replace_import("KERNEL32.dll", "GetProcAddress", reinterpret_cast<void*>(&resolve)));
  }
  resolved_answers[function] = replacement;
}

void forget_resolved_function(const char* function) { resolved_answers.erase(function); }

}  // namespace onefile::test
