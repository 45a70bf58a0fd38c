// The system's libraries that the launcher calls beyond its imports (KERNEL32, ntdll
// and msvcrt): loaded from the system folder alone when first needed, never from the
// launcher's own folder. A packed program often sits in Downloads beside files that
// nobody checked, and may run elevated; the system looks for a library in the program's
// folder first, so a library imported at start, or one that an import pulls in by name
// (SHELL32 pulls in shcore), would run whatever DLL of that name lies beside it.
#pragma once

namespace onefile {

/// The launcher's first act: from here on the process loads libraries, and the
/// libraries they need, from the system folder alone
/// (SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)). A system without that call
/// (Vista and 7 without their 2011 loader update) gets SetDllDirectoryW(L"") instead,
/// which takes the current folder out of the search.
void restrict_library_search();

/// The function `name` of the system library `library` (L"shell32.dll", say). The library
/// is loaded from the system folder on the first call and stays loaded for the rest of
/// the process, so later calls find it in place. nullptr, with the system's error code,
/// when the library or the function cannot be had.
void* find_system_function(const wchar_t* library, const char* name);

/// find_system_function with the function's type.
template <typename Function>
Function system_function(const wchar_t* library, const char* name) {
  return reinterpret_cast<Function>(find_system_function(library, name));
}

}  // namespace onefile
